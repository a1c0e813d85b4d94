/*
 * Writes the fixed start, failure and end lines of a framed run to the reporter; the total is the
 * end time minus the start time.
 */
#include "scan/run_frame.hpp"

namespace fenwyrd {

void log_start_line(RunReporter& reporter, WallTime start_time) {
  reporter.log("任務開始時間: " + full_timestamp_text(start_time));
}

void log_failure_line(RunReporter& reporter) { reporter.log("\n發生嚴重錯誤，任務終止:"); }

void log_end_lines(RunReporter& reporter, const RunTimes& times) {
  reporter.log("任務結束時間: " + full_timestamp_text(times.end_time));
  reporter.log("總執行時間: " + duration_text(times.end_time - times.start_time));
}

}  // namespace fenwyrd
