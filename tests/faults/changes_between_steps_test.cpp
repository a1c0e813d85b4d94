#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/listing_order.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using fenwyrd::FileIdentity;
using fenwyrd::read_status;

const std::string CONTENT = seeded_content(5000, 7);
// The path follows directly. This must stay above CHANGE_CASES, which uses it during
// initialization in the order of definition.
const std::string CHANGED = "    -> 錯誤：處理失敗: 檔案在比對後已被修改: ";

// Long ago, so that any later write moves the modification time, however coarse the clock.
void make_old(const fs::path& path) {
  // Access time first, then modification time, both in seconds since 1970.
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // A fatal assertion in a helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes over the bytes without truncating or renaming, so inode and size stay the same and the
// file keeps its identity.
void rewrite_in_place(const fs::path& path) {
  const int file = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(file, 0) << path;
  const std::string other = seeded_content(CONTENT.size(), 8);  // same size: only the time tells
  ASSERT_EQ(::pwrite(file, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  ::close(file);
}

enum class Change { deleted, rewritten_in_place, replaced_by_renamed_copy };
// The first two are hooked to the header that opens the step; the last has its own hook, after
// hashing.
enum class Moment { before_step2, before_step3, before_step4 };

struct ChangeCase {
  const char* name;
  Moment moment;
  Change change;
  std::size_t position;  // in listing order: 0 is the kept file
  // The line the change leaves in the log, {path} standing for the changed path; empty for none.
  std::string line;
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of the
// structure.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// The system's error messages name the path once more after the text, so one line may hold {path}
// twice.
const ChangeCase CHANGE_CASES[] = {
    {"DuplicateDeletedBetweenSteps1And2", Moment::before_step2, Change::deleted, 1, ""},
    {"DuplicateDeletedBetweenSteps2And3", Moment::before_step3, Change::deleted, 1,
     "錯誤：無法計算雜湊值 {path}: No such file or directory: {path}"},
    {"DuplicateDeletedBetweenSteps3And4", Moment::before_step4, Change::deleted, 1,
     "    -> 錯誤：處理失敗: No such file or directory: {path}"},
    {"KeptFileDeletedBetweenSteps3And4", Moment::before_step4, Change::deleted, 0,
     "  - 嚴重錯誤：無法取得原始檔案資訊: No such file or directory: {path}"},
    {"DuplicateRewrittenBetweenSteps3And4", Moment::before_step4, Change::rewritten_in_place, 1,
     CHANGED + "{path}"},
    {"KeptFileRewrittenBetweenSteps3And4", Moment::before_step4, Change::rewritten_in_place, 0,
     CHANGED + "{path}"},
    {"DuplicateReplacedByARenamedCopyBetweenSteps3And4", Moment::before_step4,
     Change::replaced_by_renamed_copy, 1, CHANGED + "{path}"},
};

// Replaces every {path}, 6 characters long. The search restarts at the beginning each time, so the
// path itself must not contain {path}.
std::string with_path(std::string text, const fs::path& path) {
  for (std::size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path.string());
  return text;
}

class ChangedBetweenSteps : public ::testing::TestWithParam<ChangeCase> {};

// A file changed by someone else while the run goes on: nothing is replaced that was not
// compared, a deleted path stays deleted, nothing outside the tree is touched.
TEST_P(ChangedBetweenSteps, NothingIsReplacedThatWasNotCompared) {
  const ChangeCase& c = GetParam();
  TempFolder tree("changed");
  TempFolder outside("changed-outside");
  // All three are equal and old, so they form one group with one kept file and two duplicates.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) make_old(tree.write(name, CONTENT));
  outside.write("elsewhere.jpg", CONTENT);
  // Read before the run, since the order decides which file is kept and the change may remove a
  // name.
  const auto order = listing_order(tree.path());
  const fs::path changed = tree.path() / order[c.position];
  const TreeSnapshot before = snapshot_tree(tree.path());
  const TreeSnapshot outside_before = snapshot_tree(outside.path());

  HookedReporter reporter;
  // Runs inside process_files, between the two snapshots; it captures by reference, so everything
  // it uses must outlive the run.
  const auto change = [&] {
    if (c.change == Change::deleted) {
      fs::remove(changed);
    } else if (c.change == Change::rewritten_in_place) {
      rewrite_in_place(changed);
    } else {
      // As an editor saves: a new file renamed over the old one, here even with the old time,
      // so that only the identity tells.
      const auto copy = tree.write("copy.new", seeded_content(CONTENT.size(), 8));
      make_old(copy);
      fs::rename(copy, changed);
    }
  };
  // The hook has to be set before process_files starts.
  if (c.moment == Moment::before_step4)
    reporter.after_hashing = change;
  else
    reporter.hooks[c.moment == Moment::before_step2 ? STEP2_HEADER : STEP3_HEADER] = change;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  const TreeSnapshot after = snapshot_tree(tree.path());

  EXPECT_EQ(snapshot_tree(outside.path()), outside_before);
  EXPECT_TRUE(temporary_names(after).empty());
  const std::string changed_name = changed.filename().string();
  if (c.change == Change::deleted) {
    EXPECT_FALSE(after.contains(changed_name)) << "a deleted path came back";
  } else {
    // A replaced file would be a hard link to the kept one and have at least two links.
    EXPECT_EQ(after.at(changed_name).links, 1u) << "the changed file was replaced";
    // Compared with the kept file, or with the first duplicate when the kept file is the changed
    // one.
    EXPECT_NE(after.at(changed_name).inode, after.at(order[c.position == 0 ? 1 : 0]).inode);
  }
  if (c.change != Change::deleted) {
    // The other program's new content must survive the run.
    EXPECT_EQ(after.at(changed_name).content, seeded_content(CONTENT.size(), 8));
  }
  const std::string expected_line = with_path(c.line, changed);
  if (expected_line.empty()) {
    // A duplicate gone before step 2 drops out silently: no line may mention its path.
    for (const auto& line : lines) EXPECT_EQ(line.find(changed.string()), std::string::npos) << line;
  } else {
    // A changed kept file refuses each of the group's duplicates, and nothing else.
    const auto count = std::count(lines.begin(), lines.end(), expected_line);
    // With three files, a rewritten kept file is reported for each of the 2 duplicates, while a
    // deleted one is reported once for the group.
    EXPECT_EQ(count, c.position == 0 && c.change != Change::deleted ? 2 : 1) << expected_line;
  }
  // The untouched duplicate is replaced unless its kept file changed.
  const std::string& last = order[2];
  if (c.position == 0) {
    EXPECT_EQ(after.at(last).inode, before.at(last).inode);
  } else {
    EXPECT_EQ(after.at(last).inode, after.at(order[0]).inode);
  }
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Changes, ChangedBetweenSteps, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Which folder is swapped for a symbolic link to a look-alike folder outside the tree,
// holding files of the same names and content.
enum class Swapped { kept_files_folder, duplicates_folder, scanned_folder };

struct SwapCase {
  const char* name;
  Swapped swapped;
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

const SwapCase SWAP_CASES[] = {
    {"KeptFilesFolder", Swapped::kept_files_folder},
    {"DuplicatesFolder", Swapped::duplicates_folder},
    {"ScannedFolder", Swapped::scanned_folder},
};

class FolderSwappedForALink : public ::testing::TestWithParam<SwapCase> {};

TEST_P(FolderSwappedForALink, BetweenTheScanAndTheReplacementRedirectsNothing) {
  TempFolder work("swapped");
  TempFolder outside("swapped-outside");
  const fs::path tree = work.path() / "tree";
  fs::create_directories(tree / "p");
  fs::create_directories(tree / "q");
  // The folder listed first holds the kept file.
  const auto folders = listing_order(tree, EntryKind::folder);
  const fs::path kept = tree / folders[0] / "a.jpg";
  // Both duplicates lie in the other folder, so one swap can hit the kept file or the duplicates
  // alone.
  const std::vector<fs::path> duplicates = {tree / folders[1] / "b.jpg", tree / folders[1] / "c.jpg"};
  for (const auto& path : {kept, duplicates[0], duplicates[1]}) {
    // The relative path keeps the leading tree folder, for example tree/p/a.jpg, so the outside
    // folder mirrors the whole layout and any of the three swaps finds its counterpart.
    work.write(path.lexically_relative(work.path()), CONTENT);
    outside.write(path.lexically_relative(work.path()), CONTENT);
  }
  const TreeSnapshot tree_before = snapshot_tree(tree);
  const TreeSnapshot outside_before = snapshot_tree(outside.path());

  const fs::path swapped = GetParam().swapped == Swapped::scanned_folder      ? tree
                           : GetParam().swapped == Swapped::kept_files_folder ? kept.parent_path()
                                                                              : duplicates[0].parent_path();
  const fs::path moved = swapped.string() + "-moved";
  HookedReporter reporter;
  // The real folder is only moved aside; its old path now leads to the look-alike, where every
  // name resolves to a file of equal content.
  reporter.after_hashing = [&] {
    fs::rename(swapped, moved);
    fs::create_directory_symlink(outside.path() / swapped.lexically_relative(work.path()), swapped);
  };
  process_files(detailed_options(tree), reporter);
  const auto lines = reporter.lines_without_times();
  // Removes the link itself, not the folder it points to, and must come first so that the old name
  // is free for the rename.
  fs::remove(swapped);
  fs::rename(moved, swapped);

  EXPECT_EQ(snapshot_tree(outside.path()), outside_before) << "a file outside the tree was touched";
  EXPECT_EQ(snapshot_tree(tree), tree_before) << "the tree changed";
  // An empty path stands for the duplicate itself. If only the duplicates' folder was swapped,
  // each line names its duplicate; in the other two cases the kept file's path is named for both
  // duplicates.
  const fs::path refused_for = GetParam().swapped == Swapped::duplicates_folder ? fs::path() : kept;
  for (const auto& duplicate : duplicates)
    EXPECT_EQ(outcome_line(lines, duplicate), CHANGED + (refused_for.empty() ? duplicate : kept).string());
}

INSTANTIATE_TEST_SUITE_P(Swaps, FolderSwappedForALink, ::testing::ValuesIn(SWAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The swapped-in folder holds another name of the very duplicate that was compared, so the
// duplicate's identity still matches: only the folder's own identity tells.
TEST(FolderSwappedForALink, ANameOfTheDuplicateOutsideTheTreeIsNotReplaced) {
  TempFolder work("swapped-link");
  TempFolder outside("swapped-link-outside");
  const fs::path tree = work.path() / "tree";
  const fs::path kept = work.write("tree/a.jpg", CONTENT);
  const fs::path duplicate = work.write("tree/sub/b.jpg", CONTENT);
  fs::create_directories(outside.path() / "sub");
  const fs::path outside_name = outside.path() / "sub" / "b.jpg";
  // Made before the scan, so the link count is already two when the files are compared. A hard
  // link needs both temporary folders on one file system.
  fs::create_hard_link(duplicate, outside_name);
  // Recorded before the run, as the value the outside name must still have afterwards.
  const FileIdentity duplicate_identity = read_status(duplicate).identity;

  HookedReporter reporter;
  reporter.after_hashing = [&] {
    fs::rename(tree / "sub", tree / "sub-moved");
    fs::create_directory_symlink(outside.path() / "sub", tree / "sub");
  };
  process_files(detailed_options(tree), reporter);
  const auto lines = reporter.lines_without_times();
  fs::remove(tree / "sub");
  fs::rename(tree / "sub-moved", tree / "sub");

  EXPECT_EQ(read_status(outside_name).identity, duplicate_identity)
      << "the name outside the tree was replaced";
  // A replacement made through the link would have turned the outside name into another name of
  // the kept file.
  EXPECT_NE(read_status(outside_name).identity, read_status(kept).identity);
  EXPECT_EQ(outcome_line(lines, duplicate), CHANGED + duplicate.string());
}

// The duplicates' folder and a link to a look-alike folder outside trade places again and
// again while step 4 runs, so the swap falls between every two of its system calls in turn.
TEST(FolderSwappedForALink, OverAndOverDuringStep4NothingOutsideIsTouched) {
  constexpr int DUPLICATES = 400;
  TempFolder work("flipped");
  TempFolder outside("flipped-outside");
  const fs::path tree = work.path() / "tree";
  work.write("tree/a.jpg", CONTENT);
  for (int i = 0; i < DUPLICATES; ++i) {
    const std::string name = "b" + std::to_string(i) + ".jpg";
    work.write("tree/sub/" + name, CONTENT);
    outside.write("look-alike/" + name, CONTENT);
  }
  fs::create_directory_symlink(outside.path() / "look-alike", tree / "sub-link");
  const TreeSnapshot tree_before = snapshot_tree(tree);
  const TreeSnapshot outside_before = snapshot_tree(outside.path());

  std::atomic<bool> flipping = false;
  std::atomic<bool> done = false;
  std::atomic<long> exchanges = 0;  // -1 once an exchange failed, with its error in refused
  int refused = 0;
  std::thread flipper([&] {
    while (!done) {
      if (!flipping) {
        std::this_thread::yield();
        continue;
      }
      if (::renameat2(AT_FDCWD, (tree / "sub").c_str(), AT_FDCWD, (tree / "sub-link").c_str(),
                      RENAME_EXCHANGE) != 0) {
        refused = errno;
        exchanges = -1;
        exchanges.notify_all();
        return;
      }
      ++exchanges;
      exchanges.notify_all();
    }
  });
  HookedReporter reporter;
  // Step 4 waits for the first exchange: otherwise it could end before the flipper ran at all.
  reporter.after_hashing = [&] {
    flipping = true;
    exchanges.wait(0);
  };
  process_files(detailed_options(tree), reporter);
  done = true;
  flipper.join();
  if (fs::is_symlink(tree / "sub")) {
    ASSERT_EQ(
        ::renameat2(AT_FDCWD, (tree / "sub").c_str(), AT_FDCWD, (tree / "sub-link").c_str(), RENAME_EXCHANGE),
        0);
  }

  EXPECT_GT(exchanges.load(), 0) << std::strerror(refused);
  EXPECT_EQ(snapshot_tree(outside.path()), outside_before) << "a file outside the tree was touched";
  const TreeSnapshot after = snapshot_tree(tree);
  EXPECT_EQ(expect_every_path_kept(tree_before, after), 0u) << "a temporary name was left";
  const auto kept_inode = after.at("a.jpg").inode;
  std::size_t replaced = 0;
  for (const auto& [name, entry] : after) {
    if (entry.kind != 'f') continue;
    if (entry.inode == kept_inode) {
      ++replaced;
    } else {
      EXPECT_EQ(entry.inode, tree_before.at(name).inode)
          << name << " is neither the old file nor the kept one";
    }
  }
  RecordProperty("exchanges", static_cast<int>(exchanges.load()));
  RecordProperty("replaced", static_cast<int>(replaced - 1));
}

}  // namespace
}  // namespace fenwyrd::testing
