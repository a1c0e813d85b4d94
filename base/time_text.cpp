/*
 * Formats wall-clock moments as local time and spans as days and a clock reading. The timestamp
 * functions differ only in the strftime format they pass to local_time_text.
 */
#include "base/time_text.hpp"

#include <cstdio>
#include <ctime>

#include "base/platform/c_library.hpp"

namespace fenwyrd {

namespace {

std::string local_time_text(WallTime moment, const char* format) {
  // floor goes to the earlier second even before 1970, where a plain cast would round towards
  // zero.
  const std::time_t seconds = WallClock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  const std::tm local = local_calendar_time(seconds);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

std::string full_timestamp_text(WallTime moment) { return local_time_text(moment, "%Y-%m-%d %H:%M:%S"); }

std::string time_of_day_text(WallTime moment) { return local_time_text(moment, "%H:%M:%S"); }

std::string file_name_timestamp_text(WallTime moment) { return local_time_text(moment, "%Y%m%d_%H%M%S"); }

std::string duration_text(WallClock::duration span) {
  // Flooring keeps the remainder non-negative: -1.5 s is -1 day and 23:59:58.
  const std::int64_t total = std::chrono::floor<std::chrono::seconds>(span).count();
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // The remainder takes the sign of the total: -2 gives 0 days and -2, corrected to -1 day and
  // 86398, which is 23:59:58.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::string text;
  // A total of 90061 seconds reads "1 day, 1:01:01"; below a day the prefix stays empty.
  if (days != 0) text = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ");
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text + clock;
}

}  // namespace fenwyrd
