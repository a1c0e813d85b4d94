// Lines written before a duplicate is touched: undo and the next run read them back after a run
// that was killed anywhere between them and the verified line. The states a kill leaves are
// made here with the system's own calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/journal/undo_run.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t SECOND = 1'000'000'000;
// 2025-01-01 00:00:00 UTC and 2024-06-01 00:00:00 UTC, with nanoseconds of their own.
constexpr std::int64_t ACCESSED_NS = 1'735'689'600 * SECOND + 250'000'001;
constexpr std::int64_t MODIFIED_NS = 1'717'200'000 * SECOND + 123'456'789;
const std::string UNFINISHED_TEXT = "上一次執行未依序結束，可以使用 --undo 將它還原。";
const std::string REMOVED_LINE = "已移除上次執行留下的暫存名稱: ";

void set_times(const fs::path& path, std::int64_t accessed_ns, std::int64_t modified_ns) {
  const timespec times[2] = {
      {static_cast<time_t>(accessed_ns / SECOND), static_cast<long>(accessed_ns % SECOND)},
      {static_cast<time_t>(modified_ns / SECOND), static_cast<long>(modified_ns % SECOND)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct ::stat stat_of(const fs::path& path) {
  struct ::stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::int64_t ns_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * SECOND + time.tv_nsec;
}

ScanOptions options_for(const fs::path& folder, const fs::path& journal_folder) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  options.journal_folder = journal_folder;
  options.unfinished_run_text = UNFINISHED_TEXT;
  return options;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A kept file and its duplicate, the duplicate with bits and times of its own.
struct KilledTree {
  testing::TempFolder tree{"ahead"};
  testing::TempFolder journals{"ahead-journals"};
  fs::path kept, duplicate, temporary;
  std::string content = testing::seeded_content(4096, 3);
  ino_t duplicate_inode = 0;
  int held = -1;

  KilledTree() {
    kept = tree.write("a.jpg", content);
    duplicate = tree.write("sub/b.jpg", content);
    temporary = duplicate.parent_path() / ".fenwyrd-link-00000000000000ab.tmp";
    fs::permissions(duplicate, fs::perms(0640));
    fs::permissions(kept, fs::perms(0640));
    set_times(duplicate, ACCESSED_NS, MODIFIED_NS);
    duplicate_inode = stat_of(duplicate).st_ino;
    // Held open, the original's inode is never given to a file made later in the test.
    held = ::open(duplicate.c_str(), O_RDONLY);
  }
  ~KilledTree() { ::close(held); }
  KilledTree(const KilledTree&) = delete;
  KilledTree& operator=(const KilledTree&) = delete;

  // The journal of a run killed right after it wrote the line ahead of replacing the duplicate.
  fs::path announce(const fs::path& path, const fs::path& temporary_name) const {
    ScanOptions options = options_for(tree.path(), journals.path());
    RunJournal journal(journals.path(), options, WallClock::now());
    JournalEntry entry;
    entry.path = path;
    entry.before = read_status(path, entry.before_metadata);
    entry.kept_path = kept;
    entry.kept_identity = read_status(kept).identity;
    entry.digest = file_digest(kept);
    entry.temporary = temporary_name;
    journal.announce(entry);
    return journal.file();
  }
};

struct KillCase {
  const char* name;
  std::function<void(const KilledTree&)> leave;  // what the kill left after the line ahead
  bool restored;        // the path comes back as its own file with the recorded metadata
  bool path_untouched;  // the path keeps the file it had before the run
  bool temporary_left;  // the temporary name is still there after undo
  const char* line;     // a line the undo logs, {path} and {temporary} filled in; may be empty
};

void link_temporary(const KilledTree& tree) { fs::create_hard_link(tree.kept, tree.temporary); }

const KillCase KILL_CASES[] = {
    {"BeforeTheTemporaryName", [](const KilledTree&) {}, false, true, false, ""},
    {"AfterTheTemporaryName", link_temporary, false, true, false,
     "已移除上次執行留下的暫存名稱: {temporary}"},
    {"AfterTheRename",
     [](const KilledTree& tree) {
       link_temporary(tree);
       fs::rename(tree.temporary, tree.duplicate);
     },
     true, false, false, ""},
    {"AfterTheRenameWithThePathReplacedSince",
     [](const KilledTree& tree) {
       link_temporary(tree);
       fs::rename(tree.temporary, tree.duplicate);
       tree.tree.write("sub/new.jpg", "someone else's");
       fs::rename(tree.tree.path() / "sub/new.jpg", tree.duplicate);
     },
     false, false, false, "  - [略過] {path}: 已不是執行時的硬連結 (已被另一個檔案取代)"},
    {"TemporaryNameTakenByAnotherFile",
     [](const KilledTree& tree) {
       tree.tree.write(tree.temporary.lexically_relative(tree.tree.path()), "mine");
     },
     false, true, true, "  - [略過] {temporary}: 暫存名稱已不是保留檔案的硬連結，未移除"},
};

class UndoAfterKilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(UndoAfterKilledRun, ChecksThePathAgainstTheLineWrittenAhead) {
  const KillCase& kill = GetParam();
  KilledTree tree;
  const fs::path journal_file = tree.announce(tree.duplicate, tree.temporary.filename());
  kill.leave(tree);
  const ino_t inode_left = stat_of(tree.duplicate).st_ino;

  const JournalContents journal = read_journal(journal_file);
  ASSERT_EQ(journal.announced.size(), 1u);
  EXPECT_EQ(journal.entries.size(), 0u);
  EXPECT_FALSE(journal.ended_in_order);
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, true, reporter), RunEnd::in_order);

  const struct ::stat now = stat_of(tree.duplicate);
  EXPECT_EQ(now.st_ino == tree.duplicate_inode, kill.path_untouched);
  if (kill.restored) {
    EXPECT_NE(now.st_ino, stat_of(tree.kept).st_ino);
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_EQ(testing::read_file(tree.duplicate), tree.content);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(ns_of(now.st_mtim), MODIFIED_NS);
    EXPECT_EQ(ns_of(now.st_atim), ACCESSED_NS);
  } else {
    EXPECT_EQ(now.st_ino, inode_left) << "a path undo had nothing to do with was changed";
  }
  std::error_code error;
  EXPECT_EQ(fs::exists(fs::symlink_status(tree.temporary, error)), kill.temporary_left);
  EXPECT_TRUE(has_line(reporter.lines, "已還原 " + std::to_string(kill.restored ? 1 : 0) +
                                           " 個檔案，使用了 0.00 MB 的磁碟空間。"));
  if (*kill.line != '\0') {
    std::string line = kill.line;
    if (const auto at = line.find("{path}"); at != std::string::npos)
      line.replace(at, 6, path_display_text(tree.duplicate));
    if (const auto at = line.find("{temporary}"); at != std::string::npos)
      line.replace(at, 11, path_display_text(tree.temporary));
    EXPECT_TRUE(has_line(reporter.lines, line)) << line;
  }
  for (const auto& line : reporter.lines) EXPECT_FALSE(line.starts_with("  - [錯誤]")) << line;
}

INSTANTIATE_TEST_SUITE_P(Kills, UndoAfterKilledRun, ::testing::ValuesIn(KILL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The next run of the folder tells of the killed run once, and removes only the temporary names
// the killed run announced in the folder that are still links of the recorded kept file.
// A run that ends in order keeps its journal when it wrote a line ahead of a replacement that was
// never verified (the rename may have happened), and removes it only when it wrote nothing.
TEST(WrittenAhead, AJournalWithALineAheadOnlyIsKeptAtTheEnd) {
  KilledTree tree;
  const ScanOptions options = options_for(tree.tree.path(), tree.journals.path());
  fs::path announced, empty;
  {
    RunJournal journal(tree.journals.path(), options, WallClock::now());
    JournalEntry entry;
    entry.path = tree.duplicate;
    entry.before = read_status(tree.duplicate, entry.before_metadata);
    entry.kept_path = tree.kept;
    entry.kept_identity = read_status(tree.kept).identity;
    entry.digest = file_digest(tree.kept);
    entry.temporary = tree.temporary.filename();
    journal.announce(entry);
    announced = journal.file();
    journal.finish(WallClock::now());
  }
  {
    RunJournal journal(tree.journals.path(), options, WallClock::now() + std::chrono::seconds(2));
    empty = journal.file();
    journal.finish(WallClock::now());
  }
  ASSERT_TRUE(fs::exists(announced));
  const JournalContents kept = read_journal(announced);
  EXPECT_TRUE(kept.ended_in_order);
  EXPECT_EQ(kept.announcements, 1u);
  EXPECT_EQ(kept.replacements, 0u);
  EXPECT_FALSE(fs::exists(empty));
}

TEST(LeftoverRun, TheNextRunTellsOnceAndRemovesOnlyAnnouncedLinksOfTheKeptFile) {
  KilledTree tree;
  testing::TempFolder outside("ahead-outside");
  const fs::path journal_file = tree.announce(tree.duplicate, tree.temporary.filename());
  link_temporary(tree);
  // Announced by a journal line, yet outside the run's folder.
  const fs::path outside_file = outside.write("c.jpg", tree.content);
  const fs::path outside_temporary = outside.path() / ".fenwyrd-link-00000000000000cd.tmp";
  fs::create_hard_link(tree.kept, outside_temporary);
  {
    // A second announcement in the same journal: appended as the killed run would have.
    ScanOptions options = options_for(tree.tree.path(), tree.journals.path());
    JournalEntry entry;
    entry.path = outside_file;
    entry.before = read_status(outside_file, entry.before_metadata);
    entry.kept_path = tree.kept;
    entry.kept_identity = read_status(tree.kept).identity;
    entry.digest = file_digest(tree.kept);
    entry.temporary = outside_temporary.filename();
    RunJournal other(tree.journals.path(), options, WallClock::now());
    other.announce(entry);
  }
  // Links of the kept file under the engine's form that no journal announced, and an announced
  // name that holds another file.
  const fs::path unannounced = tree.tree.path() / ".fenwyrd-link-00000000000000ef.tmp";
  fs::create_hard_link(tree.kept, unannounced);
  const fs::path foreign = tree.tree.write(".fenwyrd-link-0000000000000012.tmp", "mine");
  {
    RunJournal third(tree.journals.path(), options_for(tree.tree.path(), tree.journals.path()),
                     WallClock::now());
    JournalEntry entry;
    entry.path = tree.kept;
    entry.before = read_status(tree.kept, entry.before_metadata);
    entry.kept_path = tree.duplicate;
    entry.kept_identity = read_status(tree.duplicate).identity;
    entry.digest = file_digest(tree.kept);
    entry.temporary = foreign.filename();
    third.announce(entry);
  }

  testing::RecordingReporter first;
  ASSERT_EQ(process_files(options_for(tree.tree.path(), tree.journals.path()), first), RunEnd::in_order);
  EXPECT_EQ(std::count(first.lines.begin(), first.lines.end(), UNFINISHED_TEXT), 1);
  EXPECT_TRUE(has_line(first.lines, REMOVED_LINE + path_display_text(tree.temporary)));
  const auto removed = std::count_if(first.lines.begin(), first.lines.end(),
                                     [](const std::string& line) { return line.starts_with(REMOVED_LINE); });
  EXPECT_EQ(removed, 1);
  std::error_code error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.temporary, error)));
  EXPECT_TRUE(fs::exists(outside_temporary));
  EXPECT_TRUE(fs::exists(unannounced));
  EXPECT_EQ(testing::read_file(foreign), "mine");
  // The run itself went on as any other and linked the duplicate.
  EXPECT_EQ(stat_of(tree.duplicate).st_ino, stat_of(tree.kept).st_ino);
  EXPECT_TRUE(read_journal(journal_file, false).leftover_told);

  testing::RecordingReporter second;
  ASSERT_EQ(process_files(options_for(tree.tree.path(), tree.journals.path()), second), RunEnd::in_order);
  EXPECT_FALSE(has_line(second.lines, UNFINISHED_TEXT));
  EXPECT_TRUE(fs::exists(outside_temporary));

  // Another folder has no leftover: its run says nothing of one.
  testing::RecordingReporter other_folder;
  ASSERT_EQ(process_files(options_for(outside.path(), tree.journals.path()), other_folder), RunEnd::in_order);
  EXPECT_FALSE(has_line(other_folder.lines, UNFINISHED_TEXT));
  EXPECT_TRUE(fs::exists(outside_temporary));
}

// A journal another user could have written is no leftover: the next run neither tells of it nor
// removes what it announced.
TEST(LeftoverRun, AJournalOthersCouldWriteIsNotTrusted) {
  KilledTree tree;
  const fs::path journal_file = tree.announce(tree.duplicate, tree.temporary.filename());
  link_temporary(tree);
  fs::permissions(journal_file, fs::perms(0664));
  testing::RecordingReporter next;
  ASSERT_EQ(process_files(options_for(tree.tree.path(), tree.journals.path()), next), RunEnd::in_order);
  EXPECT_FALSE(has_line(next.lines, UNFINISHED_TEXT));
  EXPECT_FALSE(has_line(next.lines, REMOVED_LINE + path_display_text(tree.temporary)));
  EXPECT_TRUE(fs::equivalent(tree.temporary, tree.kept));
}

// Undo gives back the access time the file had before the run, not the one step 3's reading left.
TEST(WrittenAhead, UndoRestoresTheAccessTimeFromBeforeTheRun) {
  testing::TempFolder tree("atime");
  testing::TempFolder journals("atime-journals");
  const std::string content = testing::seeded_content(64 * 1024, 9);
  const fs::path kept = tree.write("a.jpg", content);
  const fs::path duplicate = tree.write("sub/b.jpg", content);
  // Set explicitly: a relatime mount would otherwise keep whatever it had.
  set_times(kept, ACCESSED_NS, MODIFIED_NS);
  set_times(duplicate, ACCESSED_NS, MODIFIED_NS);

  testing::RecordingReporter run;
  ASSERT_EQ(process_files(options_for(tree.path(), journals.path()), run), RunEnd::in_order);
  ASSERT_EQ(stat_of(duplicate).st_ino, stat_of(kept).st_ino);
  const auto listed = list_journals(journals.path());
  ASSERT_EQ(listed.size(), 1u);
  const JournalContents journal = read_journal(listed.front().file);
  ASSERT_EQ(journal.entries.size(), 1u);
  ASSERT_EQ(journal.announced.size(), 1u);
  EXPECT_EQ(journal.entries.front().before_metadata.accessed_ns, ACCESSED_NS);
  EXPECT_EQ(journal.announced.front().before_metadata.accessed_ns, ACCESSED_NS);
  EXPECT_EQ(journal.entries.front().before_metadata.modified_ns, MODIFIED_NS);

  testing::RecordingReporter undo;
  EXPECT_EQ(undo_run(journal, false, undo), RunEnd::in_order);
  const struct ::stat restored = stat_of(duplicate);
  EXPECT_NE(restored.st_ino, stat_of(kept).st_ino);
  EXPECT_EQ(ns_of(restored.st_atim), ACCESSED_NS);
  EXPECT_EQ(ns_of(restored.st_mtim), MODIFIED_NS);
}

}  // namespace
}  // namespace fenwyrd
