#pragma once

// Step 3's time left, from the bytes still to read and the rate of the last few seconds: the
// arithmetic both front ends show, apart from any clock of its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace fenwyrd {

using ReadingClock = std::chrono::steady_clock;

class TimeLeft {
 public:
  // No estimate before the step has read this long: the first seconds say little of the rate.
  static constexpr ReadingClock::duration FIRST_ESTIMATE = std::chrono::seconds(2);
  // At most twice a second.
  static constexpr ReadingClock::duration REFRESH = std::chrono::milliseconds(500);
  // The rate is that of about the last ten seconds: a disk's pace changes between folders.
  static constexpr ReadingClock::duration RATE_SPAN = std::chrono::seconds(10);

  TimeLeft(std::uint64_t total_bytes, ReadingClock::time_point start);

  // The bytes done by now. A new estimate when one is due; nothing between refreshes, and
  // nothing while no byte has been read over the rate's span.
  std::optional<std::chrono::seconds> update(std::uint64_t done_bytes, ReadingClock::time_point now);

 private:
  struct Sample {
    ReadingClock::time_point at;
    std::uint64_t bytes;
  };
  std::uint64_t total_bytes_;
  // One per refresh; the first is the newest one at least the rate's span old, or the start.
  std::deque<Sample> samples_;
  ReadingClock::time_point next_due_;
};

// "剩餘約 {time}": seconds in fives below a minute, tens below ten minutes, then whole minutes,
// and five minutes from an hour on, always rounded up ("剩餘約 45 秒", "剩餘約 3 分 20 秒",
// "剩餘約 12 分鐘", "剩餘約 2 小時 5 分鐘").
std::string time_left_text(std::chrono::seconds left);

}  // namespace fenwyrd
