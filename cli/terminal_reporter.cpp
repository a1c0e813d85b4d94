/*
 * Shows a run's log on standard output and a single redrawn progress line on standard error. Calls
 * that change the display take one mutex, update the stored state and then draw or erase through
 * two private helpers. The width last drawn links those helpers: it tells how much to overwrite,
 * and zero means no line is on screen. A log message or a question erases the line first, and the
 * next progress call draws it again.
 */
#include "cli/terminal_reporter.hpp"

#include <cstdio>

#include "cli/platform/stop_signals.hpp"
#include "cli/progress_line.hpp"
#include "cli/terminal_question.hpp"
#include "scan/hash/time_left.hpp"

namespace fenwyrd::cli {

namespace {

// Narrow enough never to wrap on a classic 80-column terminal, since a wrapped line
// cannot be redrawn in place.
constexpr std::size_t PROGRESS_COLUMNS = 79;
// Limits unforced redraws to about five a second, however often the run reports.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

}  // namespace

TerminalReporter::TerminalReporter(bool draw_progress, bool can_ask)
    : draw_progress_(draw_progress), can_ask_(can_ask) {}

const StopRequest& TerminalReporter::stop_request() const { return signalled_stop(); }

void TerminalReporter::log(const std::string& message) {
  std::lock_guard lock(mutex_);
  _erase_progress_line();
  progress_message_.clear();
  // Tested after the erasing, so the progress line is handled the same way whether or not the log
  // can still be written.
  if (output_gone_) return;
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  // Buffered writes may fail only when flushed, so the result is checked here, after each message.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_gone_ = true;
}

void TerminalReporter::log_progress(const std::string& message) {
  std::lock_guard lock(mutex_);
  progress_message_ = message;
  // The last text of a full bar is shown too, not left behind by the throttle.
  _draw_progress_line(progress_maximum_ > 0 && progress_value_ >= progress_maximum_);
}

// A maximum of 0 counts as full here, so 0 of 0 is drawn at once; log_progress forces a drawing
// only with a maximum above 0.
void TerminalReporter::update_progress(std::uint64_t value, std::uint64_t maximum) {
  std::lock_guard lock(mutex_);
  progress_value_ = value;
  progress_maximum_ = maximum;
  // A full bar is always shown, so the end of a step is never skipped by the throttle.
  _draw_progress_line(value >= maximum);
}

void TerminalReporter::update_time_left(std::optional<std::chrono::seconds> left) {
  std::lock_guard lock(mutex_);
  time_left_ = left ? time_left_text(*left) : std::string();
  _draw_progress_line(false);
}

bool TerminalReporter::confirm_retry(const std::string& title, const std::string& message) {
  {
    // The lock ends before the question, which can wait indefinitely; holding it would block every
    // other thread that logs or reports progress.
    std::lock_guard lock(mutex_);
    _erase_progress_line();
  }
  if (!can_ask_) {
    show_unanswered_question(title, message);
    return false;
  }
  return ask_retry_cancel(title, message);
}

void TerminalReporter::run_finished() {
  std::lock_guard lock(mutex_);
  _erase_progress_line();
}

void TerminalReporter::keep_report(const std::string& report_text) {
  std::lock_guard lock(mutex_);
  kept_report_ = report_text;
}

// The caller must hold mutex_, which is not recursive, so neither helper locks it.
void TerminalReporter::_draw_progress_line(bool force) {
  if (!draw_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  // A width of 0 bypasses the interval, so a line erased by a log message returns with the next
  // update.
  if (!force && drawn_width_ > 0 && now - last_drawn_ < REDRAW_INTERVAL) return;
  const auto line =
      progress_line_text(progress_value_, progress_maximum_, progress_message_, PROGRESS_COLUMNS, time_left_);
  const auto width = display_width(line);
  std::string text = "\r" + line;
  // Spaces cover the rest of a longer old line: going from 60 columns to 52 adds 8.
  if (drawn_width_ > width) text += std::string(drawn_width_ - width, ' ');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  drawn_width_ = width;
  last_drawn_ = now;
}

void TerminalReporter::_erase_progress_line() {
  if (drawn_width_ == 0) return;
  const std::string text = "\r" + std::string(drawn_width_, ' ') + "\r";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  drawn_width_ = 0;
}

}  // namespace fenwyrd::cli
