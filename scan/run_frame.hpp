#pragma once

#include <exception>
#include <string>

#include "base/time_text.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

// When a framed run started, and the end its end lines tell.
struct RunTimes {
  WallTime start_time;
  WallTime end_time;
};

// The frame's own lines.
void log_start_line(RunReporter& reporter, WallTime start_time);
// The line above the report of a failure that ended the work.
void log_failure_line(RunReporter& reporter);
void log_end_lines(RunReporter& reporter, const RunTimes& times);

// The frame a run, an undo and a split share: the start line with its time, then
// work(start_time), which logs the rest and says how it ended; a failure escaping the work is
// logged once with failure_report(failure) and ends it as RunEnd::failed; then the end lines
// and after_end_lines(times, outcome) (the run's report and history record); then run_finished,
// whatever happens. Never throws.
template <typename Work, typename FailureReport, typename AfterEndLines>
RunEnd run_in_frame(RunReporter& reporter, Work&& work, FailureReport&& failure_report,
                    AfterEndLines&& after_end_lines) {
  const WallTime start_time = WallClock::now();
  RunEnd outcome = RunEnd::in_order;
  try {
    log_start_line(reporter, start_time);
    outcome = work(start_time);
  } catch (...) {
    outcome = RunEnd::failed;
    try {
      log_failure_line(reporter);
      reporter.log(failure_report(std::current_exception()));
    } catch (...) {
      // the front end cannot even log; the run still has to end in order
    }
  }
  try {
    const RunTimes times{start_time, WallClock::now()};
    log_end_lines(reporter, times);
    after_end_lines(times, outcome);
  } catch (...) {
    // A front end that cannot log, or a history that cannot be recorded (memory refused), must
    // not keep the front end waiting for the end of the run.
  }
  reporter.run_finished();
  return outcome;
}

template <typename Work, typename FailureReport>
RunEnd run_in_frame(RunReporter& reporter, Work&& work, FailureReport&& failure_report) {
  return run_in_frame(reporter, work, failure_report, [](const RunTimes&, RunEnd) {});
}

}  // namespace fenwyrd
