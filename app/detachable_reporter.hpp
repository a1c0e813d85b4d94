#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "scan/run_reporter.hpp"

namespace fenwyrd {

class FenwyrdApp;

// The answer to a retry question; Cancel when the question was dropped unshown.
bool awaited_retry_answer(std::future<bool> answer);

// What the worker holds instead of the window: forwards every call to the window until
// the window detaches, then drops them, so a run abandoned by a closed window never
// touches a destroyed object. Retry questions asked after that are answered Cancel.
class DetachableReporter : public RunReporter {
 public:
  explicit DetachableReporter(FenwyrdApp& app) : app_(&app) {}

  // UI thread, from the window's destructor.
  void detach();

  void log(const std::string& message) override;
  void log_progress(const std::string& message) override;
  void update_progress(std::uint64_t value, std::uint64_t maximum) override;
  void update_time_left(std::optional<std::chrono::seconds> left) override;
  bool confirm_retry(const std::string& title, const std::string& message) override;
  void run_finished() override;
  void keep_report(const std::string& report_text) override;
  void keep_plan(std::shared_ptr<RunPlan> plan) override;
  const StopRequest& stop_request() const override { return stop; }

  // Set by the window's Stop button; cleared by the window before each worker starts.
  StopRequest stop;

 private:
  std::mutex mutex_;
  FenwyrdApp* app_;
};

}  // namespace fenwyrd
