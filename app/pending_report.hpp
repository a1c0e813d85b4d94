#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fenwyrd {

struct BarPosition {
  std::uint64_t value = 0;
  std::uint64_t maximum = 0;
};

// One piece of the report for the view, applied in this order: the lines (a progress line in
// the view goes first), the progress text, the bar, the action.
// Texts are UTF-8.
struct ReportSlice {
  std::string lines;  // each with its line feed
  std::optional<std::string> progress_text;
  std::optional<BarPosition> bar;
  std::function<void()> action;
};

// What has been reported and the view has not shown yet, shared by the reporting threads and
// the UI thread. Calls that a later one supersedes collapse: only the latest progress text
// since the last line and the latest bar position are kept, so a flood of progress calls
// costs nothing; lines are kept in order, and an action stays after everything reported
// before it, with the state as it stood then.
class PendingReport {
 public:
  // Bytes of lines above which a reporter waits in wait_for_room, until the UI thread has
  // taken them down to half.
  static constexpr std::size_t LINE_LIMIT_BYTES = std::size_t{1} << 20;

  // Any thread. Each returns true when the caller must post a drain: none is posted and
  // still to run. Nothing is kept once closed.
  bool add_line(std::string_view line);
  bool set_progress_text(std::string_view text);
  bool set_bar(BarPosition bar);
  bool add_action(std::function<void()> action);

  // A reporting thread other than the UI thread, after posting the drain its add asked for.
  void wait_for_room();

  // UI thread, from the drain: the oldest pending piece, holding at most about max_bytes
  // of lines. more tells whether anything is left; when nothing is, the drain
  // counts as run and the next add asks for another.
  ReportSlice take(std::size_t max_bytes, bool& more);

  // UI thread, as the window goes: releases waiting reporters and drops every later call.
  void close();

  // For checks and measurements: the memory pending calls hold beyond the object itself,
  // whether anything is pending, and how many reporters wait for room.
  std::size_t bytes() const;
  bool empty() const;
  int waiting_reporters() const;

 private:
  // Lines up to the action that ends the segment; lines grow in chunks so the drain can take
  // them a few at a time without moving the rest.
  struct Segment {
    std::deque<std::string> line_chunks;
    std::optional<std::string> progress_text;
    std::optional<BarPosition> bar;
    std::function<void()> action;
  };

  Segment* _open_segment();
  bool _drain_needed();

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Segment> segments_;
  std::size_t line_bytes_ = 0;
  int waiting_ = 0;
  bool drain_posted_ = false;
  bool closed_ = false;
};

}  // namespace fenwyrd
