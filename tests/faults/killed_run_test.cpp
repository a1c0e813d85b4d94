#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "scan/step_names.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr int GROUPS = 800;
constexpr int COPIES = 4;
constexpr int DUPLICATES = GROUPS * (COPIES - 1);
constexpr int FOLDERS = 20;
const std::string STEP4_HEADER(REPLACE_DUPLICATES_STEP.header());
const std::string DUPLICATE_LINE = "  - [處理] ";

// Copies of one content spread over several folders; sizes repeat across groups, so step 3
// has to tell groups of one size apart. A few files of no category sit beside them.
void build_duplicate_tree(const TempFolder& tree) {
  for (int group = 0; group < GROUPS; ++group) {
    const std::string content =
        seeded_content(512 + static_cast<std::size_t>(group % 7) * 300, static_cast<std::uint32_t>(group));
    for (int copy = 0; copy < COPIES; ++copy) {
      const int folder = (group + copy * 7) % FOLDERS;
      tree.write(
          "f" + std::to_string(folder) + "/g" + std::to_string(group) + "-" + std::to_string(copy) + ".jpg",
          content);
    }
    if (group % 100 == 0) tree.write("notes/n" + std::to_string(group) + ".txt", content);
  }
}

// Names of category files that hold the same bytes but are not one file.
std::size_t unlinked_groups(const TreeSnapshot& tree) {
  std::size_t count = 0;
  for (const auto& [content, names] : names_by_content(tree)) {
    std::set<ino_t> inodes;
    for (const auto& name : names)
      if (name.ends_with(".jpg")) inodes.insert(tree.at(name).inode);
    if (inodes.size() > 1) ++count;
  }
  return count;
}

// Runs fenwyrd-cli over tree and kills it after a random duplicate line of step 4 and a short
// random wait, in the step's first half: the small pipe holds the child's log back behind the
// reading. Step 4 runs ahead of its log by a batch of links, and on a disk that frees content
// slowly step 3 replaces groups ahead too, so whether a kill leaves any group unlinked depends
// on how the threads ran: the kills of all rounds together leave some.
void kill_during_step4(const TempFolder& tree, std::mt19937& random) {
  const int kill_at = std::uniform_int_distribution<int>(1, DUPLICATES / 2)(random);
  const auto wait = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(random));
  CliChild child({"--yes", "--details", tree.path().string()});
  bool in_step4 = false;
  int seen = 0;
  while (const auto line = child.next_line()) {
    if (*line == STEP4_HEADER) in_step4 = true;
    if (in_step4 && line->starts_with(DUPLICATE_LINE) && ++seen == kill_at) {
      for (const auto until = std::chrono::steady_clock::now() + wait;
           std::chrono::steady_clock::now() < until;) {
      }
      child.kill_now();
      break;
    }
  }
  ASSERT_EQ(seen, kill_at) << "the run ended before the kill: " << child.error_output();
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A temporary name left by a kill is a further link of a file the tree still names.
void expect_temporary_names_are_links_of_tree_files(const TreeSnapshot& tree) {
  std::set<ino_t> named;
  for (const auto& [name, entry] : tree)
    if (entry.kind == 'f' && !name.ends_with(".tmp")) named.insert(entry.inode);
  for (const auto& name : temporary_names(tree)) {
    EXPECT_EQ(tree.at(name).kind, 'f') << name;
    EXPECT_TRUE(named.contains(tree.at(name).inode)) << name << " holds content no tree path names";
  }
}

TEST(KilledRun, EveryPathSurvivesAKillDuringStep4AndTheNextRunFinishesTheJob) {
  std::mt19937 random(std::random_device{}());
  std::size_t temporary_total = 0, groups_left = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder tree("killed");
    build_duplicate_tree(tree);
    const TreeSnapshot before = snapshot_tree(tree.path());

    kill_during_step4(tree, random);
    if (::testing::Test::HasFatalFailure()) return;

    const TreeSnapshot killed = snapshot_tree(tree.path());
    const std::size_t temporary = expect_every_path_kept(before, killed);
    temporary_total += temporary;
    expect_temporary_names_are_links_of_tree_files(killed);
    groups_left += unlinked_groups(killed);

    const CliRun next = run_cli_to_end({"--yes", "--details", tree.path().string()});
    ASSERT_EQ(next.exit_code, 0) << next.error_output;
    EXPECT_NE(std::find(next.lines.begin(), next.lines.end(),
                        "總共處理了 " + std::to_string(DUPLICATES) + " 個驗證成功的重複檔案。"),
              next.lines.end());
    const std::string REMOVED_LINE = "已移除上次執行留下的暫存名稱: ";
    std::size_t removed = 0;
    for (const auto& line : next.lines) {
      if (line.starts_with(REMOVED_LINE)) {
        ++removed;
        continue;
      }
      EXPECT_EQ(line.find(".fenwyrd-link-"), std::string::npos)
          << "a temporary name taken for a file: " << line;
    }
    EXPECT_EQ(removed, temporary);
    EXPECT_EQ(
        std::count(next.lines.begin(), next.lines.end(), "上一次執行未依序結束，可以使用 --undo 將它還原。"),
        1);

    // The killed run announced every temporary name it made: the next run removes them all.
    const TreeSnapshot finished = snapshot_tree(tree.path());
    EXPECT_EQ(expect_every_path_kept(before, finished), 0u);
    EXPECT_EQ(unlinked_groups(finished), 0u);
    for (const auto& [name, entry] : before) {
      if (name.ends_with(".txt")) {
        EXPECT_EQ(finished.at(name).inode, entry.inode) << name;
      }
    }
  }
  EXPECT_GT(groups_left, 0u) << "every kill came after step 4";
  RecordProperty("temporary_names_left_by_kills", static_cast<int>(temporary_total));
  std::printf("temporary names left by 20 kills: %zu\n", temporary_total);
}

// What undo gives back of a path, read with lstat: bits, owner, group and times.
struct PathMetadata {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::int64_t modified_ns = 0, accessed_ns = 0;
};

std::map<std::string, PathMetadata> metadata_of(const TreeSnapshot& tree, const fs::path& root) {
  std::map<std::string, PathMetadata> metadata;
  for (const auto& [name, entry] : tree) {
    struct stat info {};
    if (entry.kind != 'f' || ::lstat((root / name).c_str(), &info) != 0) continue;
    metadata[name] = {info.st_mode & 07777, info.st_uid, info.st_gid,
                      info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                      info.st_atim.tv_sec * 1'000'000'000LL + info.st_atim.tv_nsec};
  }
  return metadata;
}

// Killed at many points of step 4, whose groups several threads replace at once, then undone:
// every path is its own file again with its bytes, bits, owner and times (the access time the file
// had before the run), names that were one file stay one, and no temporary name is left.
TEST(KilledRun, UndoAfterAKillAnywhereInStep4GivesEveryPathBackAndLeavesNoTemporaryName) {
  std::mt19937 random(std::random_device{}());
  constexpr std::int64_t ACCESSED_2025 = 1'735'689'600LL * 1'000'000'000LL;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder tree("killed-undo-all");
    build_duplicate_tree(tree);
    // Read for its bytes first: reading moves the access times set after it.
    const TreeSnapshot before = snapshot_tree(tree.path());
    for (const auto& [name, entry] : before) {
      if (entry.kind != 'f') continue;
      // One set of bits per group, so that its copies may still be linked; times of their own.
      const int group = std::atoi(name.substr(name.find("/g") + 2).c_str());
      fs::permissions(tree.path() / name, fs::perms(group % 3 == 0 ? 0600 : group % 3 == 1 ? 0640 : 0644));
      const std::int64_t accessed = ACCESSED_2025 + static_cast<std::int64_t>(entry.inode % 1000) * 1'000'003;
      const timespec times[2] = {{accessed / 1'000'000'000, accessed % 1'000'000'000},
                                 {1'717'200'000 + group, static_cast<long>(entry.inode % 999'999'999)}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (tree.path() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    const auto metadata_before = metadata_of(before, tree.path());

    kill_during_step4(tree, random);
    if (::testing::Test::HasFatalFailure()) return;

    const CliRun undo = run_cli_to_end({"--undo", "last"});
    ASSERT_EQ(undo.exit_code, 0) << undo.error_output;
    // Before the snapshot, whose reading moves the access times.
    const auto metadata_after = metadata_of(before, tree.path());
    const TreeSnapshot undone = snapshot_tree(tree.path());
    EXPECT_EQ(expect_every_path_kept(before, undone), 0u) << "a temporary name was left";
    EXPECT_EQ(undone.size(), before.size());
    std::map<ino_t, ino_t> inode_before_of;  // the inode after undo to the one before the run
    for (const auto& [name, entry] : before) {
      SCOPED_TRACE(name);
      if (entry.kind != 'f') continue;
      const TreeEntry& now = undone.at(name);
      EXPECT_EQ(now.content, entry.content);
      EXPECT_EQ(now.links, entry.links);
      const auto [paired, added] = inode_before_of.try_emplace(now.inode, entry.inode);
      EXPECT_EQ(paired->second, entry.inode) << "two files of before are one now";
      const PathMetadata& was = metadata_before.at(name);
      const PathMetadata& is = metadata_after.at(name);
      EXPECT_EQ(is.mode, was.mode);
      EXPECT_EQ(is.owner, was.owner);
      EXPECT_EQ(is.group, was.group);
      EXPECT_EQ(is.modified_ns, was.modified_ns);
      // Step 3 read the files undo had nothing to give back to: only a restored path has its
      // access time from before the run again.
      if (now.inode != entry.inode) {
        EXPECT_EQ(is.accessed_ns, was.accessed_ns);
      }
    }
  }
}

}  // namespace
}  // namespace fenwyrd::testing
