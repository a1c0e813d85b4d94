/*
 * Records what a run reports so that a test can compare it afterwards. Each reporting call takes
 * the one mutex, so calls may come from several threads, and appends to its own list or raises the
 * finish count. The lists are public and read without the lock, so read them once the run has
 * stopped reporting.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/run_reporter.hpp"

namespace fenwyrd::testing {

// Keeps every call a run makes, for tests to check. confirm_retry answers from a queue
// (Cancel once it is empty).
class RecordingReporter : public RunReporter {
 public:
  void log(const std::string& message) override {
    std::lock_guard lock(mutex_);
    lines.push_back(message);
  }
  void log_progress(const std::string& message) override {
    std::lock_guard lock(mutex_);
    progress_lines.push_back(message);
  }
  void update_progress(std::uint64_t value, std::uint64_t maximum) override {
    std::lock_guard lock(mutex_);
    progress.emplace_back(value, maximum);
  }
  bool confirm_retry(const std::string& title, const std::string& message) override {
    std::lock_guard lock(mutex_);
    retry_questions.emplace_back(title, message);
    // The question is kept before the queue is looked at, so unanswered ones are recorded too.
    // With one true queued, the first question gets true and the second false.
    if (retry_answers.empty()) return false;
    const bool answer = retry_answers.front();
    retry_answers.pop_front();
    return answer;
  }
  void run_finished() override {
    std::lock_guard lock(mutex_);
    ++finished_count;
  }
  void update_time_left(std::optional<std::chrono::seconds> left) override {
    std::lock_guard lock(mutex_);
    time_left.push_back(left);
  }
  void keep_report(const std::string& report_text) override {
    std::lock_guard lock(mutex_);
    reports.push_back(report_text);
  }

  // Lines without the time-dependent ones (start, end, duration, step completion).
  std::vector<std::string> lines_without_times() const {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
      // The three time lines are matched at their start, step completion anywhere in the line,
      // since other text comes before its marker.
      if (line.starts_with("任務開始時間: ") || line.starts_with("任務結束時間: ") ||
          line.starts_with("總執行時間: ") || line.find(" 完成於 ") != std::string::npos)
        continue;
      kept.push_back(line);
    }
    return kept;
  }

  std::vector<std::string> lines;
  std::vector<std::string> progress_lines;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::optional<std::chrono::seconds>> time_left;
  std::vector<std::pair<std::string, std::string>> retry_questions;
  // Fill before the run; answers are taken from the front.
  std::deque<bool> retry_answers;
  int finished_count = 0;
  std::vector<std::string> reports;

 private:
  std::mutex mutex_;
};

}  // namespace fenwyrd::testing
