#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/stop_request.hpp"
#include "history/history_reporter.hpp"

namespace fenwyrd {

struct RunPlan;

// How a run, an undo or a split ended, after its end sequence.
enum class RunEnd {
  in_order,  // the steps ran to their end or to an early exit
  failed,    // an unexpected failure ended the steps; the end sequence still ran
  stopped,   // the front end asked it to stop; it stopped at a file or group, then ended in order
};

// Everything a run needs of its front end, the history's two calls included. Texts are UTF-8.
// log, log_progress and update_progress may be called from any thread;
// confirm_retry blocks the worker until the user answers; run_finished is the run's last act.
class RunReporter : public HistoryReporter {
 public:
  void log(const std::string& message) override = 0;
  virtual void log_progress(const std::string& message) = 0;
  virtual void update_progress(std::uint64_t value, std::uint64_t maximum) = 0;
  // True for Retry, false for Cancel.
  bool confirm_retry(const std::string& title, const std::string& message) override = 0;
  virtual void run_finished() = 0;
  // The run's JSON report (run_report.hpp), once, before run_finished, when the options asked for it.
  virtual void keep_report(const std::string& report_text) { (void)report_text; }
  // A preview's report as its plan (run_plan.hpp), right after keep_report: what reading the text
  // back gives, without the cost of reading it.
  virtual void keep_plan(std::shared_ptr<RunPlan> plan) { (void)plan; }
  // Step 3's estimate of its time left (hash/time_left.hpp), at most twice a second once it has
  // read for a while; nothing once the step ends. Shown beside the progress, never logged.
  virtual void update_time_left(std::optional<std::chrono::seconds> left) { (void)left; }
  // Read by the run at each file of steps 1 to 3 and each group of step 4, from any thread.
  virtual const StopRequest& stop_request() const { return never_stopped(); }
};

}  // namespace fenwyrd
