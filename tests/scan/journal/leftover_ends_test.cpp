// The start of a run reads each journal's ends only, and still decides on a leftover run as a
// reading of the whole journal does.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "scan/journal/leftover_runs.hpp"
#include "scan/journal/run_journal.hpp"
#include "tests/support/bytes_read.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

const std::string UNFINISHED_TEXT = "上一次執行未依序結束，可以使用 --undo 將它還原。";

ScanOptions options_for(const fs::path& folder, const fs::path& journal_folder) {
  ScanOptions options;
  options.directory = folder.string();
  options.journal_folder = journal_folder;
  options.unfinished_run_text = UNFINISHED_TEXT;
  return options;
}

JournalEntry entry_for(const fs::path& folder, std::size_t number) {
  JournalEntry entry;
  entry.path = fs::absolute(folder / ("copy-" + std::to_string(number) + ".jpg"));
  entry.before.size = 4096 + number;
  entry.before.identity = {7, 1000 + number};
  entry.before.link_count = 1;
  entry.before_metadata.modified_ns = 1'717'200'000'000'000'000;
  entry.before_metadata.accessed_ns = 1'735'689'600'000'000'000;
  entry.before_metadata.permissions = 0644;
  entry.kept_path = fs::absolute(folder / "kept.jpg");
  entry.kept_identity = {7, 999};
  return entry;
}

// Writes a run's journal of `lines` replacements, ended or left as a kill would.
fs::path journal_of(const fs::path& folder, const fs::path& journal_folder, std::size_t lines, bool ended) {
  static int runs = 0;
  RunJournal journal(journal_folder, options_for(folder, journal_folder),
                     WallClock::now() + std::chrono::seconds(++runs));
  for (std::size_t i = 0; i < lines; ++i) journal.record(entry_for(folder, i));
  if (ended) journal.finish(WallClock::now());
  return journal.file();
}

// An undo's line among the lines of replacements, as if it was undone while it still ran.
void undo_line_halfway(const fs::path& file) {
  std::string content = testing::read_file(file);
  const std::size_t halfway = content.find('\n', content.size() / 2) + 1;
  content.insert(halfway, "{\"kind\":\"undo\",\"time\":\"2026-12-19 10:00:00\",\"restored\":0}\n");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void cut_last_line(const fs::path& file) {
  std::ofstream(file, std::ios::binary | std::ios::app) << "{\"kind\":\"replacement\",\"path\":\"/cut";
}

void undo_line(const fs::path& file) { record_undo(file, WallClock::now(), 0); }
void told_line(const fs::path& file) { record_leftover_told(file, WallClock::now()); }

struct EndsCase {
  const char* name;
  std::size_t lines;  // 3000 lines are some megabytes: far more than the ends read
  bool ended;
  std::function<void(const fs::path&)> after;  // done to the journal after the run
  bool leftover;
};

const EndsCase ENDS_CASES[] = {
    {"EndedInOrder", 3000, true, {}, false},
    {"EndedAndUndone", 3000, true, undo_line, false},
    {"EndedUndoneAndToldAfter", 3000, true,
     [](const fs::path& f) {
       undo_line(f);
       told_line(f);
     },
     false},
    {"Killed", 3000, false, {}, true},
    {"KilledWithItsLastLineCut", 3000, false, cut_last_line, true},
    {"KilledAndUndone", 3000, false, undo_line, false},
    {"KilledAndToldOfAlready", 3000, false, told_line, false},
    // Undone while it still ran: the ends alone do not show it, the whole journal does.
    {"UndoneWhileItRan", 3000, false, undo_line_halfway, false},
    {"SmallAndKilled", 3, false, {}, true},
    {"SmallAndUndoneWhileItRan", 3, false, undo_line_halfway, false},
};

class LeftoverEnds : public ::testing::TestWithParam<EndsCase> {};

TEST_P(LeftoverEnds, TellsAsAReadingOfTheWholeJournalDecides) {
  const EndsCase& run = GetParam();
  testing::TempFolder tree("ends"), journals("ends-journals");
  const fs::path file = journal_of(tree.path(), journals.path(), run.lines, run.ended);
  if (run.after) run.after(file);

  const JournalContents whole = read_journal(file, false);
  const JournalContents ends = read_journal_ends(file);
  EXPECT_EQ(ends.middle_unread, run.lines > 3);
  EXPECT_EQ(ends.folder_path, whole.folder_path);
  EXPECT_EQ(ends.start_ns, whole.start_ns);
  EXPECT_EQ(ends.name, whole.name);
  // What the ends show is so; what they leave unset the whole may still say.
  EXPECT_LE(ends.ended_in_order, whole.ended_in_order);
  EXPECT_LE(ends.leftover_told, whole.leftover_told);
  EXPECT_LE(ends.undone_time.has_value(), whole.undone_time.has_value());
  if (!ends.middle_unread) {
    EXPECT_EQ(ends.replacements, whole.replacements);
  }
  ASSERT_EQ(list_journal_ends(journals.path()).size(), 1u);

  testing::RecordingReporter first;
  tell_leftover_runs(options_for(tree.path(), journals.path()), first);
  EXPECT_EQ(std::count(first.lines.begin(), first.lines.end(), UNFINISHED_TEXT), run.leftover ? 1 : 0);
  EXPECT_EQ(read_journal(file, false).leftover_told, run.leftover || whole.leftover_told);
  // Told once: the line appended at its end is found there by the next run.
  testing::RecordingReporter second;
  tell_leftover_runs(options_for(tree.path(), journals.path()), second);
  EXPECT_TRUE(second.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Journals, LeftoverEnds, ::testing::ValuesIn(ENDS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose first line is not a run's is no journal, however long.
TEST(LeftoverEnds, AFileThatIsNoRunsJournalIsNotListed) {
  testing::TempFolder journals("ends-journals");
  journals.write("other.jsonl", "{\"kind\":\"replacement\"}\n" + std::string(300000, 'x') + "\n");
  journals.write("long-first-line.jsonl",
                 "{\"kind\":\"run\",\"folder\":\"" + std::string(100000, 'y') + "\"}\n");
  const auto listed = list_journal_ends(journals.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().name, "long-first-line");
  EXPECT_EQ(listed.front().folder, std::string(100000, 'y'));
}

#ifdef __linux__
// The journals of earlier runs grow with the trees they replaced in; the start of a run reads
// their ends, not their lines of replacements.
TEST(LeftoverEnds, TheStartOfARunReadsOnlyTheEndsOfEachJournal) {
  testing::TempFolder tree("ends"), journals("ends-journals");
  std::uintmax_t journal_bytes = 0;
  for (int run = 0; run < 8; ++run)
    journal_bytes += fs::file_size(journal_of(tree.path(), journals.path(), 3000, true));
  ASSERT_GT(journal_bytes, 8u * 1024 * 1024);
  testing::RecordingReporter reporter;
  const std::uint64_t before = testing::bytes_read_by_this_process();
  tell_leftover_runs(options_for(tree.path(), journals.path()), reporter);
  const std::uint64_t read = testing::bytes_read_by_this_process() - before;
  EXPECT_TRUE(reporter.lines.empty());
  EXPECT_LE(read, 8u * 2 * 65536 + 65536) << "of " << journal_bytes << " bytes of journals";
  // The list of runs still reads them whole, for their counts.
  const auto listed = list_journals(journals.path());
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed.front().replacements, 3000u);
}
#endif

}  // namespace
}  // namespace fenwyrd
