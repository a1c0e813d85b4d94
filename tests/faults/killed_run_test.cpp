#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "scan/step_names.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/cli_launcher.hpp"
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
  std::size_t temporary_total = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder tree("killed");
    build_duplicate_tree(tree);
    const TreeSnapshot before = snapshot_tree(tree.path());

    // Killed after the kill_at-th duplicate line of step 4 and a short random wait, well
    // before the step's end: the small pipe holds the child back behind the test's reading.
    const int kill_at = std::uniform_int_distribution<int>(1, DUPLICATES - 100)(random);
    const auto wait = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(random));
    {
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

    const TreeSnapshot killed = snapshot_tree(tree.path());
    const std::size_t temporary = expect_every_path_kept(before, killed);
    temporary_total += temporary;
    expect_temporary_names_are_links_of_tree_files(killed);
    EXPECT_GT(unlinked_groups(killed), 0u) << "the kill came after step 4";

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
  RecordProperty("temporary_names_left_by_kills", static_cast<int>(temporary_total));
  std::printf("temporary names left by 20 kills: %zu\n", temporary_total);
}

}  // namespace
}  // namespace fenwyrd::testing
