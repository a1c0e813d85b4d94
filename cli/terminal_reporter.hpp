#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "scan/run_reporter.hpp"

namespace fenwyrd::cli {

// The run's front end on a terminal. Standard output receives exactly the log, one
// line feed after each message. The progress bar and the transient progress line share
// one line on standard error, drawn only when standard error is a terminal and at most
// a few times a second. The retry question is asked only when standard input is a
// terminal; without one it is shown and answered Cancel. Once standard output can no longer
// be written (its reader closed the pipe), the log goes nowhere and the run goes on.
class TerminalReporter : public RunReporter {
 public:
  TerminalReporter(bool draw_progress, bool can_ask);

  void log(const std::string& message) override;
  void log_progress(const std::string& message) override;
  void update_progress(std::uint64_t value, std::uint64_t maximum) override;
  void update_time_left(std::optional<std::chrono::seconds> left) override;
  bool confirm_retry(const std::string& title, const std::string& message) override;
  void run_finished() override;
  void keep_report(const std::string& report_text) override;
  // The signals' (stop_on_signals).
  const StopRequest& stop_request() const override;

  // The report the run handed over; empty when it handed none.
  const std::string& kept_report() const { return kept_report_; }

 private:
  void _draw_progress_line(bool force);
  void _erase_progress_line();

  const bool draw_progress_;
  const bool can_ask_;
  std::mutex mutex_;
  bool output_gone_ = false;      // a reader that left (a closed pipe) is not written to again
  std::string progress_message_;  // the latest log_progress text, gone after the next log
  std::string time_left_;         // step 3's estimate, empty without one
  std::uint64_t progress_value_ = 0;
  std::uint64_t progress_maximum_ = 0;
  std::size_t drawn_width_ = 0;  // terminal columns of the line now on screen
  std::chrono::steady_clock::time_point last_drawn_{};
  std::string kept_report_;
};

}  // namespace fenwyrd::cli
