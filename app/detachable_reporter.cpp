/*
 * Passes a run's reports from the worker to the window under one mutex. That mutex also guards the
 * pointer detach clears, so a forwarded call and the window's departure cannot overlap. The retry
 * question differs: it is posted under the lock but awaited outside it.
 */
#include "app/detachable_reporter.hpp"

#include <future>
#include <utility>

#include "app/fenwyrd_app.hpp"

namespace fenwyrd {

bool awaited_retry_answer(std::future<bool> answer) {
  try {
    return answer.get();
  } catch (const std::future_error& error) {
    // Only a promise destroyed unanswered counts as Cancel; any other future error goes on to the
    // caller.
    if (error.code() != std::future_errc::broken_promise) throw;
    return false;
  }
}

// Waits for a call being forwarded; once it returns, no later call reaches the window.
void DetachableReporter::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

// The window's own operations only post to the UI thread, so holding the lock is brief.
void DetachableReporter::log(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->log(message);
}

void DetachableReporter::log_progress(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->log_progress(message);
}

void DetachableReporter::update_progress(std::uint64_t value, std::uint64_t maximum) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->update_progress(value, maximum);
}

void DetachableReporter::update_time_left(std::optional<std::chrono::seconds> left) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->update_time_left(left);
}

bool DetachableReporter::confirm_retry(const std::string& title, const std::string& message) {
  std::future<bool> answer;
  {
    std::lock_guard lock(mutex_);
    if (app_ == nullptr) return false;
    // Posted while the lock still keeps the window from detaching; only the future leaves this
    // block.
    answer = app_->post_retry_question(title, message);
  }
  // Waiting outside the lock: the window may be destroyed meanwhile, which breaks the answer.
  return awaited_retry_answer(std::move(answer));
}

void DetachableReporter::keep_report(const std::string& report_text) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->keep_report(report_text);
}

void DetachableReporter::keep_plan(std::shared_ptr<RunPlan> plan) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->keep_plan(std::move(plan));
}

void DetachableReporter::run_finished() {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr) app_->run_finished();
}

}  // namespace fenwyrd
