#include <string>

#include <gtest/gtest.h>

#include "cli/progress_line.hpp"

namespace fenwyrd::cli {
namespace {

// The time left sits after the percentage, before the count or the progress text; a line
// without it is as it always was.
TEST(ProgressLine, TimeLeftFollowsThePercentage) {
  const struct {
    const char* message;
    const char* time_left;
    std::size_t columns;
    const char* line;
  } cases[] = {
      {"", "", 79, "[#########-----------] 45% (45/100)"},
      {"", "剩餘約 3 分 20 秒", 79, "[#########-----------] 45% 剩餘約 3 分 20 秒 (45/100)"},
      {"正在計算雜湊值: 45/100", "剩餘約 5 秒", 79,
       "[#########-----------] 45% 剩餘約 5 秒  正在計算雜湊值: 45/100"},
      {"", "剩餘約 3 分 20 秒", 32, "[#########-----------] 45% 剩餘"},  // wide characters whole
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_line_text(45, 100, c.message, c.columns, c.time_left), c.line) << c.time_left;
}

}  // namespace
}  // namespace fenwyrd::cli
