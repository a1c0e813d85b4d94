/*
 * Feeds scripted byte counts and clock times to the estimate of remaining time, and checks its
 * wording separately. Each case starts a fresh estimate, and its readings build on one another, so
 * their order matters. No real time passes.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "scan/hash/time_left.hpp"

namespace fenwyrd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each reading: when (from the step's start) and the bytes done by then; what it gives.
struct Reading {
  int at_ms;
  std::uint64_t done;
  std::optional<int> left_seconds;
};

// The rate runs from an earlier reading, or the start, up to now. At 14 s the base is still the 2
// s reading: 876 MB left at 104 MB per 12 s is about 101.1 s, rounded up to 102. Without bytes
// read there is no rate, so no answer.
TEST(TimeLeft, EstimatesFromTheBytesLeftAndTheRecentRateRoundedUp) {
  constexpr std::uint64_t MB = 1'000'000;
  const struct {
    const char* name;
    std::uint64_t total;
    std::vector<Reading> readings;
  } cases[] = {
      {"steady: nothing before 2 s, nothing between refreshes",
       100 * MB,
       {{1000, 10 * MB, {}},
        {2000, 20 * MB, 8},
        {2200, 22 * MB, {}},
        {2500, 25 * MB, 8},
        {3000, 30 * MB, 7}}},
      {"the rate of the last ten seconds",
       1000 * MB,
       {{2000, 20 * MB, 98},
        {10000, 100 * MB, 90},
        {12000, 120 * MB, 88},     // from the 2 s reading on
        {14000, 124 * MB, 102},    // 104 MB in 12 s
        {22000, 140 * MB, 430}}},  // 20 MB in the 10 s since the 12 s reading
      {"nothing read lately", 100 * MB, {{2000, 0, {}}, {3000, 0, {}}}},
      {"everything read", 50 * MB, {{2000, 50 * MB, 0}}},
      {"a slow disk", 200 * MB, {{5000, MB / 2, 1995}}},
  };
  const ReadingClock::time_point start{seconds(1000)};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TimeLeft estimate(test.total, start);
    for (const Reading& reading : test.readings) {
      const std::optional<seconds> left = estimate.update(reading.done, start + milliseconds(reading.at_ms));
      // Ends the test on a mismatch, because the check below dereferences both optionals.
      ASSERT_EQ(left.has_value(), reading.left_seconds.has_value()) << reading.at_ms;
      if (left) {
        EXPECT_EQ(left->count(), *reading.left_seconds) << reading.at_ms;
      }
    }
  }
}

// The step is 5 s up to a minute, 10 s up to ten minutes, a minute up to an hour, then 5 minutes:
// 61 s becomes 70 s, and 3601 s becomes 65 minutes. Zero still shows one step.
TEST(TimeLeft, TextRoundsUpToAStepThatGrowsWithTheTime) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {
      {0, "剩餘約 5 秒"},
      {1, "剩餘約 5 秒"},
      {5, "剩餘約 5 秒"},
      {6, "剩餘約 10 秒"},
      {44, "剩餘約 45 秒"},
      {56, "剩餘約 1 分鐘"},
      {60, "剩餘約 1 分鐘"},
      {61, "剩餘約 1 分 10 秒"},
      {200, "剩餘約 3 分 20 秒"},
      {201, "剩餘約 3 分 30 秒"},
      {595, "剩餘約 10 分鐘"},
      {601, "剩餘約 11 分鐘"},
      {720, "剩餘約 12 分鐘"},
      {3599, "剩餘約 1 小時"},
      {3601, "剩餘約 1 小時 5 分鐘"},
      {7500, "剩餘約 2 小時 5 分鐘"},
      {90000, "剩餘約 25 小時"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_left_text(seconds(c.seconds)), c.text) << c.seconds;
}

}  // namespace
}  // namespace fenwyrd
