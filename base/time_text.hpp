#pragma once

#include <chrono>
#include <string>

namespace fenwyrd {

// Wall-clock readings: a clock set back during a run gives a negative span.
using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

std::string full_timestamp_text(WallTime moment);       // %Y-%m-%d %H:%M:%S, local time
std::string time_of_day_text(WallTime moment);          // %H:%M:%S, local time
std::string file_name_timestamp_text(WallTime moment);  // %Y%m%d_%H%M%S, local time

// H:MM:SS with fractions cut off; "N day(s), " in front of a span of a day or more,
// negative spans as a negative day count and a non-negative remainder (-1 day, 23:59:58).
std::string duration_text(WallClock::duration span);

}  // namespace fenwyrd
