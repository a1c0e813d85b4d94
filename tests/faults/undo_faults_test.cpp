/*
 * Runs fenwyrd-cli as a child process over small trees and checks what --undo gives back after a
 * kill in step 4, on a volume without room, and from a journal or journal folder open to other
 * users. Each test first points XDG_DATA_HOME at a folder of its own, which the children inherit,
 * so "--undo last" can only meet the journal that test made. The checks compare tree snapshots
 * taken before and after: inodes tell whether names share one file, while bytes and times tell
 * whether the file came back as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/step_names.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// Journals of this test alone, in a data folder of its own, for the children too.
class OwnDataFolder {
 public:
  OwnDataFolder() {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  // The body runs before the members are destroyed, so the variable no longer names data_ when
  // that folder object goes.
  ~OwnDataFolder() { ::setenv("XDG_DATA_HOME", previous_.c_str(), 1); }
  fs::path runs() const { return data_.path() / "fenwyrd" / "runs"; }

 private:
  TempFolder data_{"data"};
  std::string previous_;
};

// Both paths are normalised first because lexically_relative compares text alone. The generic form
// matches the keys of a TreeSnapshot, so the result can be looked up with at().
std::string relative_name(const fs::path& root, const fs::path& path) {
  return normalise_path(path).lexically_relative(normalise_path(root)).generic_string();
}

TEST(UndoAfterKill, EveryJournaledReplacementOfAKilledRunIsRestoredAndNothingElseTouched) {
  OwnDataFolder data;
  TempFolder tree("killed-undo");
  constexpr int GROUPS = 400, COPIES = 3;
  for (int group = 0; group < GROUPS; ++group) {
    // The seed differs for each group, so groups of equal size (0 and 5 both have 700 bytes) still
    // differ in content and are not duplicates of each other.
    const std::string content =
        seeded_content(700 + static_cast<std::size_t>(group % 5) * 200, static_cast<std::uint32_t>(group));
    // The copies of a group land in three different folders: group 8 goes to f8, f0 and f1.
    for (int copy = 0; copy < COPIES; ++copy)
      tree.write("f" + std::to_string((group + copy) % 9) + "/g" + std::to_string(group) + "-" +
                     std::to_string(copy) + ".jpg",
                 content);
  }
  const TreeSnapshot before = snapshot_tree(tree.path());

  std::mt19937 random(std::random_device{}());
  // 400 groups of 3 copies make 800 duplicates, so even the highest draw, 400, kills the run with
  // about half its replacements still to do.
  const int kill_at = std::uniform_int_distribution<int>(50, GROUPS)(random);
  {
    CliChild child({"--yes", "--details", tree.path().string()});
    const std::string step4(REPLACE_DUPLICATES_STEP.header());
    bool in_step4 = false;
    int seen = 0;
    while (const auto line = child.next_line()) {
      if (*line == step4) in_step4 = true;
      // Duplicate lines count only once the header of step 4 has been read. The child may run on
      // while its lines wait in the pipe, so the journal can hold more than kill_at replacements;
      // the checks below take their numbers from the journal instead.
      if (in_step4 && line->starts_with("  - [處理] ") && ++seen == kill_at) {
        child.kill_now();
        break;
      }
    }
    // The loop also ends when the output does, so a lower count means the run finished or failed
    // before the kill.
    ASSERT_EQ(seen, kill_at) << child.error_output();
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // Taken before the undo, as the state that paths without a journaled replacement must keep.
  const TreeSnapshot killed = snapshot_tree(tree.path());

  const auto journals = list_journals(data.runs());
  ASSERT_EQ(journals.size(), 1u);
  const JournalContents journal = read_journal(journals.front().file);
  EXPECT_EQ(journals.front().replacements, journal.entries.size());
  EXPECT_FALSE(journal.ended_in_order);
  ASSERT_GT(journal.entries.size(), 0u);
  std::set<std::string> journaled;
  for (const auto& entry : journal.entries) journaled.insert(relative_name(tree.path(), entry.path));
  // A path the kill caught between the line written ahead and the verified line is restored too
  // when it was replaced already.
  for (const auto& entry : journal.announced) {
    const std::string name = relative_name(tree.path(), entry.path);
    // Sharing the kept path's inode shows that the link was already in place when the kill came.
    // An announced path with an inode of its own was not replaced yet and must stay as it is.
    if (killed.at(name).inode == killed.at(relative_name(tree.path(), entry.kept_path)).inode)
      journaled.insert(name);
  }

  const CliRun undo = run_cli_to_end({"--undo", "last"});
  ASSERT_EQ(undo.exit_code, 0) << undo.error_output;
  // The number told is that of the verified entries; announced paths that get restored as well are
  // not in it.
  EXPECT_NE(std::find(undo.lines.begin(), undo.lines.end(),
                      "此執行未依序結束；還原紀錄中記下的 " + std::to_string(journal.entries.size()) +
                          " 個取代都會還原。"),
            undo.lines.end());

  const TreeSnapshot undone = snapshot_tree(tree.path());
  std::map<ino_t, int> names_of_inode;
  for (const auto& [name, entry] : undone) ++names_of_inode[entry.inode];
  for (const auto& [name, entry] : undone) {
    SCOPED_TRACE(name);
    // Folders fall in neither branch, since making and removing names inside them changes their
    // times.
    if (journaled.contains(name)) {
      // Back as it was before the run: its own file, its bytes, its time.
      EXPECT_EQ(entry.content, before.at(name).content);
      EXPECT_EQ(entry.modified_ns, before.at(name).modified_ns);
      EXPECT_EQ(entry.links, 1u);
      // The link count speaks for the whole file system, this count for the names seen in the
      // tree; both must be one.
      EXPECT_EQ(names_of_inode[entry.inode], 1);
    } else if (entry.kind != 'd') {
      // Still the same file with the same bytes and time; only a kept file's link count fell.
      const TreeEntry& was = killed.at(name);
      EXPECT_EQ(entry.inode, was.inode);
      EXPECT_EQ(entry.content, was.content);
      EXPECT_EQ(entry.modified_ns, was.modified_ns);
    }
  }
  // The temporary names the kill left, each announced ahead, are gone.
  EXPECT_TRUE(temporary_names(undone).empty());
  // Apart from the temporary names, undo neither added a name nor lost one.
  EXPECT_EQ(undone.size(), killed.size() - temporary_names(killed).size());
}

TEST(UndoWithoutRoom, TooLittleFreeSpaceChangesNothingAndStatesTheShortfall) {
  OwnDataFolder data;
  TempFolder base("small-volume");
  const fs::path volume = base.path() / "volume";
  fs::create_directory(volume);
  // Declared after base and so destroyed before it, while the folder it is mounted on still
  // exists.
  MountedFolder mount;
  if (const auto failure = mount.tmpfs(volume, 8 * 1024 * 1024); !failure.empty()) GTEST_SKIP() << failure;

  const std::string content = seeded_content(1024 * 1024, 9);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    std::ofstream(volume / name, std::ios::binary) << content;
  }
  ASSERT_EQ(run_cli_to_end({"--yes", volume.string()}).exit_code, 0);
  const auto journal = list_journals(data.runs());
  ASSERT_EQ(journal.size(), 1u);
  // One of the three files is kept and two become links to it, so undo has to write two copies of
  // 1 MiB.
  ASSERT_EQ(journal.front().replacements, 2u);

  // Leave half a copy's room.
  struct statvfs space {};
  ASSERT_EQ(::statvfs(volume.c_str(), &space), 0);
  // f_bavail counts blocks of f_frsize bytes.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  {
    // The inner scope closes the filler, so its bytes are written out before the snapshot and the
    // undo.
    std::ofstream filler(volume / "filler.bin", std::ios::binary);
    const std::string block(free_bytes - 512 * 1024, 'x');
    filler << block;
  }
  const TreeSnapshot linked = snapshot_tree(volume);

  const CliRun refused = run_cli_to_end({"--undo", "last"});
  EXPECT_EQ(refused.exit_code, 3);
  const auto shortfall =
      std::find_if(refused.lines.begin(), refused.lines.end(),
                   [](const std::string& line) { return line.starts_with("磁碟空間不足"); });
  ASSERT_NE(shortfall, refused.lines.end());
  // Two whole copies of 1 MiB are needed and half of one is there: 1.5 MiB are missing.
  EXPECT_NE(shortfall->find("需要 2.00 MB，只有 0.50 MB 可用，尚缺 1.50 MB。"), std::string::npos)
      << *shortfall;
  // Equality covers inodes, link counts and times as well as bytes, so a copy made and taken back
  // would show.
  EXPECT_EQ(snapshot_tree(volume), linked);

  fs::remove(volume / "filler.bin");
  // The refused undo left the journal usable: with room again, the same command succeeds.
  const CliRun undone = run_cli_to_end({"--undo", "last"});
  EXPECT_EQ(undone.exit_code, 0);
  const TreeSnapshot after = snapshot_tree(volume);
  EXPECT_NE(after.at("a.jpg").inode, after.at("b.jpg").inode);
  EXPECT_NE(after.at("b.jpg").inode, after.at("c.jpg").inode);
  // The two checks above would still pass if a.jpg and c.jpg shared a file.
  EXPECT_NE(after.at("a.jpg").inode, after.at("c.jpg").inode);
  for (const auto& [name, entry] : after) EXPECT_EQ(entry.content, content) << name;
}

// Undo takes its orders from the journal, often as root over shared folders: a journal that
// another user could have written is refused as an error, before any path is touched, and the
// journals are made so that only their owner may change them.
TEST(UndoOfAJournalOthersCouldWrite, IsRefusedNamingItAndChangesNothing) {
  // The first two cases each open one write bit. The third keeps mode 0600, so only the owner can
  // be the ground for refusing it.
  const struct {
    const char* name;
    mode_t mode;
    bool other_owner;  // given to another user, which only root may do
  } cases[] = {
      {"group-writable", 0620, false},
      {"world-writable", 0602, false},
      {"owned by another user", 0600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) {
      std::cout << "case left out (" << c.name << "): only root may give a file to another user\n";
      continue;
    }
    // Made anew for each case, so that one journal is listed and "last" means this case's run.
    OwnDataFolder data;
    TempFolder tree("untrusted-journal");
    const std::string content = seeded_content(4000, 5);
    tree.write("a.jpg", content);
    tree.write("sub/b.jpg", content);
    ASSERT_EQ(run_cli_to_end({"--yes", tree.path().string()}).exit_code, 0);
    const auto journals = list_journals(data.runs());
    ASSERT_EQ(journals.size(), 1u);
    const fs::path journal = journals.front().file;
    struct stat made {};
    ASSERT_EQ(::stat(data.runs().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(journal.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
    }
    const TreeSnapshot linked = snapshot_tree(tree.path());
    const std::string journal_text = read_file(journal);
    const CliRun refused = run_cli_to_end({"--undo", "last"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.error_output.find("還原紀錄可被其他使用者修改，未使用: " + path_display_text(journal)),
              std::string::npos)
        << refused.error_output;
    EXPECT_EQ(snapshot_tree(tree.path()), linked);
    EXPECT_EQ(read_file(journal), journal_text);

    // Made the user's own again, the same journal is undone.
    if (c.other_owner) {
      ASSERT_EQ(::chown(journal.c_str(), ::geteuid(), ::getegid()), 0);
    }
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_EQ(run_cli_to_end({"--undo", "last"}).exit_code, 0);
    const TreeSnapshot undone = snapshot_tree(tree.path());
    EXPECT_NE(undone.at("a.jpg").inode, undone.at("sub/b.jpg").inode);
    EXPECT_EQ(undone.at("sub/b.jpg").content, content);
  }
}

// The folder of journals is tightened when a run finds it open to others, whatever the umask.
TEST(UndoOfAJournalOthersCouldWrite, AnOpenJournalFolderIsClosedToOthersByTheNextRun) {
  OwnDataFolder data;
  TempFolder tree("open-journal-folder");
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  fs::create_directories(data.runs());
  ASSERT_EQ(::chmod(data.runs().c_str(), 0777), 0);
  // The child inherits the empty mask, so the 0700 and 0600 expected below must come from modes
  // the run sets itself. The old mask is put back before the first ASSERT, which could leave the
  // test early.
  const mode_t umask_before = ::umask(0);
  const CliRun run = run_cli_to_end({"--yes", tree.path().string()});
  ::umask(umask_before);
  ASSERT_EQ(run.exit_code, 0);
  struct stat folder {};
  ASSERT_EQ(::stat(data.runs().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  const auto journals = list_journals(data.runs());
  ASSERT_EQ(journals.size(), 1u);
  struct stat journal {};
  ASSERT_EQ(::stat(journals.front().file.c_str(), &journal), 0);
  EXPECT_EQ(journal.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace fenwyrd::testing
