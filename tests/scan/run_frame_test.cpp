/*
 * Drives run_in_frame with work that returns, throws or cannot log, and checks what reaches the
 * reporter and the callbacks. RefusingReporter throws on a chosen line, do_work picks how the work
 * ends, and report_of turns a caught failure into text that can be compared. The table test
 * combines these: each row names the failure to provoke, the lines left once the time lines are
 * dropped, and what the closing callback was told. A second, plain run checks that the work, the
 * start line and the closing callback share one start time.
 */
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/run_frame.hpp"
#include "tests/support/recording_reporter.hpp"

namespace fenwyrd {
namespace {

using Lines = std::vector<std::string>;

// A front end that refuses every line that starts with refused.
class RefusingReporter : public testing::RecordingReporter {
 public:
  void log(const std::string& message) override {
    // Every string starts with the empty string, so an empty refused has to be ruled out first or
    // no line would get through. The throw comes before the recording, which keeps a refused line
    // out of lines.
    if (!refused.empty() && message.starts_with(refused)) throw std::runtime_error("the log is gone");
    RecordingReporter::log(message);
  }
  std::string refused;
};

enum class Work { ends_in_order, says_failed, throws_standard, throws_other };

RunEnd do_work(Work work, RunReporter& reporter) {
  // Logged before the switch, so the line is there even when the work then throws, and a reporter
  // that refuses it makes the work fail from inside whatever its kind.
  reporter.log("work");
  switch (work) {
    case Work::ends_in_order:
      return RunEnd::in_order;
    case Work::says_failed:
      return RunEnd::failed;
    case Work::throws_standard:
      throw std::length_error("too long");
    case Work::throws_other:
      // An int does not derive from std::exception, so only a catch-all handler or one for int
      // takes it.
      throw 7;
  }
  // Each enumerator leaves inside the switch; this covers a value outside them.
  return RunEnd::in_order;
}

// Throws the failure again to find its kind. The pointer must not be null, which rethrow_exception
// requires.
std::string report_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("report: ") + error.what();
  } catch (...) {
    return "report: other";
  }
}

TEST(RunFrame, EveryRunEndsWithItsEndLinesAndOneRunFinishedWhateverHappensInside) {
  // The line begins with a newline, and so must the prefix that refuses it; the row that refuses
  // the failure line uses this same constant.
  const std::string FAILED = "\n發生嚴重錯誤，任務終止:";
  // Where the start line is refused the work is not reached, so its row expects no "work" line,
  // only the failure and its report.
  const struct {
    const char* name;
    Work work;
    std::string refused;  // lines the front end cannot take
    bool report_throws = false;
    bool after_throws = false;
    RunEnd outcome;
    Lines lines;                          // without the time lines, which are checked apart
    std::optional<RunEnd> after_outcome;  // what after_end_lines was told, when it ran
  } cases[] = {
      {"in order", Work::ends_in_order, "", false, false, RunEnd::in_order, {"work"}, RunEnd::in_order},
      {"work says failed", Work::says_failed, "", false, false, RunEnd::failed, {"work"}, RunEnd::failed},
      {"standard failure",
       Work::throws_standard,
       "",
       false,
       false,
       RunEnd::failed,
       {"work", FAILED, "report: too long"},
       RunEnd::failed},
      {"other failure",
       Work::throws_other,
       "",
       false,
       false,
       RunEnd::failed,
       {"work", FAILED, "report: other"},
       RunEnd::failed},
      {"work's own line refused",
       Work::ends_in_order,
       "work",
       false,
       false,
       RunEnd::failed,
       {FAILED, "report: the log is gone"},
       RunEnd::failed},
      {"failure line refused",
       Work::throws_standard,
       FAILED,
       false,
       false,
       RunEnd::failed,
       {"work"},
       RunEnd::failed},
      {"report cannot be made",
       Work::throws_standard,
       "",
       true,
       false,
       RunEnd::failed,
       {"work", FAILED},
       RunEnd::failed},
      {"start line refused",
       Work::ends_in_order,
       "任務開始時間: ",
       false,
       false,
       RunEnd::failed,
       {FAILED, "report: the log is gone"},
       RunEnd::failed},
      // The end lines and what follows them are one: a front end that cannot take the end
      // lines is not handed the report or the history either.
      {"end lines refused",
       Work::ends_in_order,
       "任務結束時間: ",
       false,
       false,
       RunEnd::in_order,
       {"work"},
       std::nullopt},
      {"after the end lines fails",
       Work::ends_in_order,
       "",
       false,
       true,
       RunEnd::in_order,
       {"work"},
       RunEnd::in_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingReporter reporter;
    reporter.refused = c.refused;
    std::optional<RunEnd> after_outcome;
    std::optional<RunTimes> after_times;
    RunEnd outcome = RunEnd::in_order;
    EXPECT_NO_THROW(outcome = run_in_frame(
                        reporter, [&](WallTime) { return do_work(c.work, reporter); },
                        [&](const std::exception_ptr& failure) {
                          if (c.report_throws) throw std::bad_alloc();
                          return report_of(failure);
                        },
                        [&](const RunTimes& times, RunEnd end) {
                          // Stored before the throw, so the row whose callback fails still shows
                          // what it was told.
                          after_outcome = end;
                          after_times = times;
                          if (c.after_throws) throw std::runtime_error("history refused");
                        }));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(reporter.finished_count, 1);
    EXPECT_EQ(reporter.lines_without_times(), c.lines);
    EXPECT_EQ(after_outcome, c.after_outcome);

    const std::regex start_line("任務開始時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    const std::regex end_line("任務結束時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    // The hours may take one digit or many, as in 0:00:07 or 125:00:07.
    const std::regex total_line("總執行時間: \\d+:\\d\\d:\\d\\d");
    const Lines& lines = reporter.lines;
    ASSERT_FALSE(lines.empty());
    // With the start line refused, the failure line stands first instead.
    if (c.refused != "任務開始時間: ") {
      EXPECT_TRUE(std::regex_match(lines.front(), start_line)) << lines.front();
    }
    if (c.refused != "任務結束時間: ") {
      // Guards the [-2] below, which would reach before the start of a shorter list.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(std::regex_match(lines.end()[-2], end_line)) << lines.end()[-2];
      EXPECT_TRUE(std::regex_match(lines.back(), total_line)) << lines.back();
      ASSERT_TRUE(after_times.has_value());
      EXPECT_EQ("任務結束時間: " + full_timestamp_text(after_times->end_time), lines.end()[-2]);
      EXPECT_EQ("總執行時間: " + duration_text(after_times->end_time - after_times->start_time),
                lines.back());
    }
  }
}

// The work is handed the time the start line tells, so its own times count from there.
TEST(RunFrame, TheWorkIsHandedTheStartLinesTime) {
  testing::RecordingReporter reporter;
  std::optional<WallTime> handed;
  std::optional<RunTimes> told;
  run_in_frame(
      reporter,
      [&](WallTime start_time) {
        handed = start_time;
        return RunEnd::in_order;
      },
      report_of, [&](const RunTimes& times, RunEnd) { told = times; });
  // Both callbacks must have run before the optionals are read.
  ASSERT_TRUE(handed && told);
  EXPECT_EQ(*handed, told->start_time);
  EXPECT_EQ(reporter.lines.front(), "任務開始時間: " + full_timestamp_text(*handed));
}

}  // namespace
}  // namespace fenwyrd
