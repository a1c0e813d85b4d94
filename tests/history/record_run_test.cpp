/*
 * Records runs into history files in a temporary folder and checks what ends up on disk, either as
 * exact text or by loading the file again. Each run merges one entry into what the file already
 * holds, so the tests vary that earlier content: no file, hand-written members, a damaged file, or
 * entries from previous calls. A recording reporter stands in for the user, and where it is
 * checked it must have been asked nothing.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/history/history_lines.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

using testing::history_lines;
using testing::read_file;
using testing::RecordingReporter;
using testing::TempFolder;

// The durations agree with the times: 07:08:09 to 07:10:00 is 1 minute 51 seconds, and the second
// run crosses midnight, 23:59:58 to 00:00:03, in 5 seconds.
const HistoryEntry FIRST{"2024-05-06 07:08:09", "2024-05-06 07:10:00", "0:01:51"};
const HistoryEntry SECOND{"2025-01-02 23:59:58", "2025-01-03 00:00:03", "0:00:05"};

TEST(HistoryRecordRun, FirstRunCreatesTheFileWithOneEntry) {
  TempFolder folder;
  const auto file = folder.path() / ".fenwyrd_history.json";
  RecordingReporter reporter;
  record_run(RunFolder("/home/陳/下載"), FIRST, reporter, file);

  EXPECT_EQ(read_file(file), history_lines({
                                 "{",
                                 R"(    "/home/陳/下載": {)",
                                 R"(        "start_time": "2024-05-06 07:08:09",)",
                                 R"(        "end_time": "2024-05-06 07:10:00",)",
                                 R"(        "duration": "0:01:51")",
                                 "    }",
                                 "}",
                             }));
  // A successful save is silent: it logs no line and asks no question.
  EXPECT_TRUE(reporter.lines.empty());
  EXPECT_TRUE(reporter.retry_questions.empty());
}

// The entry of a folder run again is replaced as a whole, not merged: "note" disappears and the
// three fields come out in their fixed order. Its place between "/first" and "count" stays, and so
// do values that are not objects, such as 12 and ["kept"]. The whole file is laid out anew, from
// two spaces of indent to four.
TEST(HistoryRecordRun, RerunKeepsPositionAndOtherMembers) {
  TempFolder folder;
  // Written by hand with LF ends, an extra member inside the entry and values that are not entries.
  const auto file =
      folder.write("history.json",
                   "{\n"
                   "  \"/first\": {\"start_time\": \"a\", \"end_time\": \"b\", \"duration\": \"c\"},\n"
                   "  \"/again\": {\"note\": [1, {\"x\": null}], \"end_time\": \"old\"},\n"
                   "  \"count\": 12,\n"
                   "  \"/last\": [\"kept\"]\n"
                   "}\n");
  RecordingReporter reporter;
  record_run(RunFolder("/again"), SECOND, reporter, file);

  EXPECT_EQ(read_file(file), history_lines({
                                 "{",
                                 R"(    "/first": {)",
                                 R"(        "start_time": "a",)",
                                 R"(        "end_time": "b",)",
                                 R"(        "duration": "c")",
                                 "    },",
                                 R"(    "/again": {)",
                                 R"(        "start_time": "2025-01-02 23:59:58",)",
                                 R"(        "end_time": "2025-01-03 00:00:03",)",
                                 R"(        "duration": "0:00:05")",
                                 "    },",
                                 R"(    "count": 12,)",
                                 R"(    "/last": [)",
                                 R"(        "kept")",
                                 "    ]",
                                 "}",
                             }));
}

TEST(HistoryRecordRun, TrailingSeparatorMakesASecondMember) {
  TempFolder folder;
  const auto file = folder.path() / "history.json";
  const std::string directory = (folder.path() / "photos").string();
  // On Windows the preferred separator is a wide character, so it is narrowed before it joins the
  // string.
  const std::string with_separator =
      directory + static_cast<char>(std::filesystem::path::preferred_separator);
  RecordingReporter reporter;
  record_run(RunFolder(directory), FIRST, reporter, file);
  record_run(RunFolder(with_separator), SECOND, reporter, file);
  // The third run must update the first member rather than add another. Hence two members, still
  // in the order they were first recorded, with the one without the separator now holding SECOND's
  // start time in place of FIRST's.
  record_run(RunFolder(directory), SECOND, reporter, file);

  const History history = load_history(file);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.begin().key(), directory);
  EXPECT_EQ((++history.begin()).key(), with_separator);
  EXPECT_EQ(history[directory]["start_time"], SECOND.start_time);
  EXPECT_EQ(history[with_separator]["end_time"], SECOND.end_time);
}

// Valid JSON whose top value is an array loads as an empty history, so the new entry starts a
// fresh object and none of the old text survives.
TEST(HistoryRecordRun, DamagedFileIsReplacedByTheNewEntryOnly) {
  TempFolder folder;
  const auto file = folder.write("history.json", "[\"not\", \"an\", \"object\"]");
  RecordingReporter reporter;
  record_run(RunFolder("/x"), FIRST, reporter, file);
  const History history = load_history(file);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history["/x"]["duration"], FIRST.duration);
}

// A folder text that is not UTF-8 (Big5 names unpacked on Linux) is recorded with each invalid
// byte as U+FFFD, and the same text finds that record again.
TEST(HistoryRecordRun, AFolderTextThatIsNotUtf8IsRecordedAndFoundAgain) {
  TempFolder folder;
  const auto file = folder.path() / ".fenwyrd_history.json";
  // None of the four bytes after the slash forms valid UTF-8: A4 can only continue a character,
  // and E5 opens one that never gets its remaining bytes. The recorded name therefore ends in four
  // U+FFFD.
  const std::string big5 = "/photos/\xA4\xA4\xA4\xE5";  // 中文 in Big5
  RecordingReporter reporter;
  record_run(RunFolder("/first"), FIRST, reporter, file);
  record_run(RunFolder(big5), SECOND, reporter, file);

  EXPECT_EQ(read_file(file), history_lines({
                                 "{",
                                 R"(    "/first": {)",
                                 R"(        "start_time": "2024-05-06 07:08:09",)",
                                 R"(        "end_time": "2024-05-06 07:10:00",)",
                                 R"(        "duration": "0:01:51")",
                                 "    },",
                                 "    \"/photos/\uFFFD\uFFFD\uFFFD\uFFFD\": {",
                                 R"(        "start_time": "2025-01-02 23:59:58",)",
                                 R"(        "end_time": "2025-01-03 00:00:03",)",
                                 R"(        "duration": "0:00:05")",
                                 "    }",
                                 "}",
                             }));
  // The lookup gets the raw bytes, not the recorded name, so it has to make the same replacement
  // as the recording or it would miss the entry.
  EXPECT_EQ(previous_run_time(load_history(file), big5), "2025-01-03 00:00:03");
  EXPECT_TRUE(reporter.retry_questions.empty());
}

}  // namespace
}  // namespace fenwyrd
