/*
 * Checks the text given for durations and for moments in local time, with fractions of a second
 * cut off downwards instead of rounded.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "base/time_text.hpp"

namespace fenwyrd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A negative span is floored to whole seconds, then written as negative days plus a time of day:
// -1500 ms becomes -2 s, which is -86400 + 86398, hence "-1 day, 23:59:58".
TEST(TimeText, DurationText) {
  const struct {
    WallClock::duration span;
    const char* text;
  } cases[] = {
      {seconds(0), "0:00:00"},
      {milliseconds(2700), "0:00:02"},
      {milliseconds(999), "0:00:00"},
      {seconds(207), "0:03:27"},
      {seconds(12 * 3600 + 5), "12:00:05"},
      {seconds(86399), "23:59:59"},
      {seconds(86400), "1 day, 0:00:00"},
      {seconds(2 * 86400 + 3600 + 61), "2 days, 1:01:01"},
      {milliseconds(-1500), "-1 day, 23:59:58"},
      {seconds(-86400), "-1 day, 0:00:00"},
      {milliseconds(-86400500), "-2 days, 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.span), c.text) << c.text;
}

TEST(TimeText, TimestampsAreLocalTime) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  // Lets mktime work out whether daylight saving time applies on this local date.
  local.tm_isdst = -1;
  const WallTime moment = WallClock::from_time_t(std::mktime(&local)) + milliseconds(900);
  EXPECT_EQ(full_timestamp_text(moment), "2026-01-05 07:08:09");
  EXPECT_EQ(time_of_day_text(moment), "07:08:09");
  EXPECT_EQ(file_name_timestamp_text(moment), "20260105_070809");
}

}  // namespace
}  // namespace fenwyrd
