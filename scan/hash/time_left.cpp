/*
 * Estimates the time left by dividing the remaining bytes by the rate over a sliding window of
 * samples, then words it in rounded steps. The caller passes in each time and the running byte
 * total, so both are expected to grow from call to call.
 */
#include "scan/hash/time_left.hpp"

#include <cmath>

namespace fenwyrd {

TimeLeft::TimeLeft(std::uint64_t total_bytes, ReadingClock::time_point start)
    : total_bytes_(total_bytes), samples_{{start, 0}}, next_due_(start + FIRST_ESTIMATE) {}

std::optional<std::chrono::seconds> TimeLeft::update(std::uint64_t done_bytes, ReadingClock::time_point now) {
  if (now < next_due_) return std::nullopt;
  next_due_ = now + REFRESH;
  samples_.push_back({now, done_bytes});
  while (samples_.size() > 2 && samples_[1].at <= now - RATE_SPAN) samples_.pop_front();
  const Sample& since = samples_.front();
  const double seconds = std::chrono::duration<double>(now - since.at).count();
  // With no progress the rate would be zero, and a smaller count would wrap in the unsigned
  // subtraction. The refresh is still used up, so the next try comes 500 ms later.
  if (done_bytes <= since.bytes || seconds <= 0) return std::nullopt;
  const double rate = static_cast<double>(done_bytes - since.bytes) / seconds;
  const std::uint64_t left_bytes = done_bytes < total_bytes_ ? total_bytes_ - done_bytes : 0;
  // 250 bytes left at 100 bytes per second is 2.5, given as 3 seconds.
  return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(static_cast<double>(left_bytes) / rate)));
}

std::string time_left_text(std::chrono::seconds left) {
  const std::int64_t seconds = left.count() < 0 ? 0 : left.count();
  const std::int64_t step = seconds < 60 ? 5 : seconds < 600 ? 10 : seconds < 3600 ? 60 : 300;
  // "About no time" says nothing: the shortest is one step.
  const std::int64_t rounded = seconds == 0 ? step : (seconds + step - 1) / step * step;
  // 3601 seconds rounds up to 3900, which is 1 hour 5 minutes; 61 becomes 70, which is 1 minute 10
  // seconds.
  const std::int64_t hours = rounded / 3600, minutes = rounded % 3600 / 60, rest = rounded % 60;
  std::string text = "剩餘約 ";
  if (hours > 0) {
    text += std::to_string(hours) + " 小時";
    if (minutes > 0) text += " " + std::to_string(minutes) + " 分鐘";
  } else if (minutes > 0) {
    text += std::to_string(minutes) + (rest > 0 ? " 分 " + std::to_string(rest) + " 秒" : " 分鐘");
  } else {
    text += std::to_string(rest) + " 秒";
  }
  return text;
}

}  // namespace fenwyrd
