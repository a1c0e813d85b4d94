#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include "app/fenwyrd_app.hpp"
#include "scan/hash/time_left.hpp"

namespace fenwyrd {

namespace {

// A drain works for about this long per turn of the event loop, then lets the loop paint and
// take input before it goes on.
constexpr qint64 DRAIN_TURN_MS = 5;
// Bytes of lines inserted into the view at once.
constexpr std::size_t SLICE_BYTES = 16 * 1024;

}  // namespace

// Queued on the window's object, so drains run on the UI thread one at a time. A member
// pointer rather than a lambda: the posted call then carries no state of ours across threads.
void FenwyrdApp::_post_drain() {
  QMetaObject::invokeMethod(this, &FenwyrdApp::_drain_report, Qt::QueuedConnection);
}

void FenwyrdApp::_report(bool drain_needed) {
  if (drain_needed) _post_drain();
}

void FenwyrdApp::log(const std::string& message) {
  _report(report_.add_line(message));
  // The UI thread itself never waits: it is the one that makes room.
  if (QThread::currentThread() != thread()) report_.wait_for_room();
}

void FenwyrdApp::log_progress(const std::string& message) { _report(report_.set_progress_text(message)); }

void FenwyrdApp::update_progress(std::uint64_t value, std::uint64_t maximum) {
  _report(report_.set_bar({value, maximum}));
}

// At most twice a second: a posted call of its own, beside the drains. Gone with the window.
void FenwyrdApp::update_time_left(std::optional<std::chrono::seconds> left) {
  QMetaObject::invokeMethod(
      this, [this, left] { _show_time_left(left); }, Qt::QueuedConnection);
}

// In the bar's own text, which shows only while there is an estimate; never in the log.
void FenwyrdApp::_show_time_left(std::optional<std::chrono::seconds> left) {
  progress->setFormat(left ? QString::fromStdString(time_left_text(*left)) : QString());
  progress->setTextVisible(left.has_value());
}

// Applies what was reported in order, a slice at a time. A progress text or bar position
// that a later call replaced never reaches the view, which ends as it would have had every
// call been applied on its own.
void FenwyrdApp::_drain_report() {
  QElapsedTimer turn;
  turn.start();
  bool text_changed = false;
  bool more = true;
  while (more) {
    const ReportSlice slice = report_.take(SLICE_BYTES, more);
    text_changed = _show_report_text(slice) || text_changed;
    if (slice.bar) _set_progress(slice.bar->value, slice.bar->maximum);
    if (slice.action) {
      // A question or the end of the run comes after everything logged before it, in view.
      if (text_changed) _scroll_to_end();
      text_changed = false;
      slice.action();
    }
    if (more && turn.elapsed() >= DRAIN_TURN_MS) {
      _post_drain();
      break;
    }
  }
  if (text_changed) _scroll_to_end();
}

// The view stays read-only throughout: edits go through the document, which the user cannot
// type into, while selecting and scrolling keep working.
bool FenwyrdApp::_show_report_text(const ReportSlice& slice) {
  QTextCursor end(log_area->document());
  if (!slice.lines.empty()) {
    if (progress_line_started) {
      _remove_progress_line();
      progress_line_started = false;
    }
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(slice.lines));
  }
  if (slice.progress_text) {
    if (progress_line_started) _remove_progress_line();
    end.movePosition(QTextCursor::End);
    progress_line_start = end.position();
    end.insertText(QString::fromStdString(*slice.progress_text));
    progress_line_started = true;
  }
  return !slice.lines.empty() || slice.progress_text;
}

void FenwyrdApp::_scroll_to_end() {
  QScrollBar* bar = log_area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// From the marker to the end; the marker itself stays where it is.
void FenwyrdApp::_remove_progress_line() {
  QTextCursor line(log_area->document());
  line.setPosition(progress_line_start);
  line.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  line.removeSelectedText();
}

// Reports not yet drained stay: as posted actions of their own they would have run after the clear.
void FenwyrdApp::_clear_log() {
  log_area->clear();
  progress_line_started = false;
  progress_line_start = 0;
}

// The bar counts in int; larger counts are scaled down together so the fraction stays.
void FenwyrdApp::_set_progress(std::uint64_t value, std::uint64_t maximum) {
  constexpr std::uint64_t LIMIT = std::numeric_limits<int>::max();
  if (maximum > LIMIT) {
    const std::uint64_t divisor = maximum / LIMIT + 1;
    maximum /= divisor;
    value /= divisor;
  }
  value = std::min(value, maximum);
  // A maximum of 0 would turn the bar into a busy indicator; an empty determinate bar it is.
  progress->setMaximum(maximum == 0 ? 1 : static_cast<int>(maximum));
  progress->setValue(static_cast<int>(value));
}

}  // namespace fenwyrd
