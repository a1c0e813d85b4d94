#include "app/pending_report.hpp"

#include <utility>

namespace fenwyrd {

namespace {

// Lines are gathered in chunks of about this many bytes: the unit the drain takes.
constexpr std::size_t LINE_CHUNK_BYTES = 4096;

}  // namespace

// The segment later calls go to: the last one, unless an action has closed it.
PendingReport::Segment* PendingReport::_open_segment() {
  if (segments_.empty() || segments_.back().action) segments_.emplace_back();
  return &segments_.back();
}

bool PendingReport::_drain_needed() { return !std::exchange(drain_posted_, true); }

bool PendingReport::add_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Segment* segment = _open_segment();
  // The line removes any progress line before it, shown or still pending.
  segment->progress_text.reset();
  if (segment->line_chunks.empty() || segment->line_chunks.back().size() >= LINE_CHUNK_BYTES) {
    segment->line_chunks.emplace_back();
    segment->line_chunks.back().reserve(LINE_CHUNK_BYTES + line.size() + 1);
    line_bytes_ += segment->line_chunks.back().capacity();
  }
  std::string& chunk = segment->line_chunks.back();
  line_bytes_ -= chunk.capacity();
  chunk += line;
  chunk += '\n';
  line_bytes_ += chunk.capacity();
  return _drain_needed();
}

bool PendingReport::set_progress_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Segment* segment = _open_segment();
  // Assigned in place: a flood of progress texts reuses one buffer.
  if (segment->progress_text)
    segment->progress_text->assign(text);
  else
    segment->progress_text.emplace(text);
  return _drain_needed();
}

bool PendingReport::set_bar(BarPosition bar) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  _open_segment()->bar = bar;
  return _drain_needed();
}

bool PendingReport::add_action(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  _open_segment()->action = std::move(action);
  return _drain_needed();
}

void PendingReport::wait_for_room() {
  std::unique_lock lock(mutex_);
  if (closed_ || line_bytes_ <= LINE_LIMIT_BYTES) return;
  ++waiting_;
  room_.wait(lock, [this] { return closed_ || line_bytes_ <= LINE_LIMIT_BYTES / 2; });
  --waiting_;
}

ReportSlice PendingReport::take(std::size_t max_bytes, bool& more) {
  ReportSlice slice;
  std::lock_guard lock(mutex_);
  if (!segments_.empty()) {
    Segment& segment = segments_.front();
    // Whole chunks, at least one, so that a single long line still goes.
    while (!segment.line_chunks.empty() &&
           (slice.lines.empty() || slice.lines.size() + segment.line_chunks.front().size() <= max_bytes)) {
      std::string& chunk = segment.line_chunks.front();
      line_bytes_ -= chunk.capacity();
      if (slice.lines.empty())
        slice.lines = std::move(chunk);
      else
        slice.lines += chunk;
      segment.line_chunks.pop_front();
    }
    // What follows the lines belongs after all of them.
    if (segment.line_chunks.empty()) {
      slice.progress_text = std::move(segment.progress_text);
      slice.bar = segment.bar;
      slice.action = std::move(segment.action);
      segments_.pop_front();
    }
  }
  more = !segments_.empty();
  if (!more) drain_posted_ = false;
  if (waiting_ > 0 && line_bytes_ <= LINE_LIMIT_BYTES / 2) room_.notify_all();
  return slice;
}

void PendingReport::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

std::size_t PendingReport::bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = line_bytes_;
  for (const Segment& segment : segments_) {
    total += sizeof(Segment) + segment.line_chunks.size() * sizeof(std::string);
    if (segment.progress_text) total += segment.progress_text->capacity();
  }
  return total;
}

bool PendingReport::empty() const {
  std::lock_guard lock(mutex_);
  return segments_.empty();
}

int PendingReport::waiting_reporters() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace fenwyrd
