#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "app/fenwyrd_app.hpp"

namespace fenwyrd {

// Queued on the window's object: actions run on the UI thread one at a time, in posting order.
void FenwyrdApp::_post(std::function<void()> action) {
  QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void FenwyrdApp::log(const std::string& message) {
  _post([this, text = QString::fromStdString(message)] { _append_log_line(text); });
}

void FenwyrdApp::log_progress(const std::string& message) {
  _post([this, text = QString::fromStdString(message)] { _show_progress_line(text); });
}

void FenwyrdApp::update_progress(std::uint64_t value, std::uint64_t maximum) {
  _post([this, value, maximum] { _set_progress(value, maximum); });
}

// The log's text is the view's document followed by pending_lines_ and then
// pending_progress_; progress_line_started tells of that whole text, progress_line_start of
// the document.
// The view stays read-only throughout: edits go through the document, which the user cannot
// type into, while selecting and scrolling keep working.
void FenwyrdApp::_append_log_line(const QString& message) {
  if (progress_line_started) {
    if (progress_line_in_view_) {
      _remove_progress_line();
      progress_line_in_view_ = false;
    }
    pending_progress_.reset();
    progress_line_started = false;
  }
  pending_lines_ += message;
  pending_lines_ += QLatin1Char('\n');
  _schedule_log_flush();
}

void FenwyrdApp::_show_progress_line(const QString& message) {
  progress_line_started = true;
  pending_progress_ = message;
  _schedule_log_flush();
}

// Posted once per batch: it runs after the actions that were already queued.
void FenwyrdApp::_schedule_log_flush() {
  if (log_flush_posted_) return;
  log_flush_posted_ = true;
  _post([this] { _flush_log(); });
}

void FenwyrdApp::_flush_log() {
  log_flush_posted_ = false;
  QTextCursor end(log_area->document());
  if (!pending_lines_.isEmpty()) {
    end.movePosition(QTextCursor::End);
    end.insertText(pending_lines_);
    pending_lines_.clear();
  }
  if (pending_progress_) {
    // A progress line in the view is only ever followed by a new progress text: a line would
    // have removed it already.
    if (progress_line_in_view_) _remove_progress_line();
    end.movePosition(QTextCursor::End);
    progress_line_start = end.position();
    end.insertText(*pending_progress_);
    pending_progress_.reset();
    progress_line_in_view_ = true;
  }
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

void FenwyrdApp::_clear_log() {
  log_area->clear();
  pending_lines_.clear();
  pending_progress_.reset();
  progress_line_in_view_ = false;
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
