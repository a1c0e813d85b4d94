#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>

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

// The view stays read-only throughout: edits go through the document, which the user cannot
// type into, while selecting and scrolling keep working.
void FenwyrdApp::_append_log_line(const QString& message) {
  if (progress_line_started) {
    _remove_progress_line();
    progress_line_started = false;
  }
  QTextCursor end(log_area->document());
  end.movePosition(QTextCursor::End);
  end.insertText(message + QLatin1Char('\n'));
  _scroll_log_to_end();
}

void FenwyrdApp::_show_progress_line(const QString& message) {
  QTextCursor end(log_area->document());
  end.movePosition(QTextCursor::End);
  if (progress_line_started) {
    _remove_progress_line();
    end.movePosition(QTextCursor::End);
  } else {
    progress_line_start = end.position();
    progress_line_started = true;
  }
  end.insertText(message);
  _scroll_log_to_end();
}

// From the marker to the end; the marker itself stays where it is.
void FenwyrdApp::_remove_progress_line() {
  QTextCursor line(log_area->document());
  line.setPosition(progress_line_start);
  line.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  line.removeSelectedText();
}

void FenwyrdApp::_scroll_log_to_end() {
  QScrollBar* bar = log_area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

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
