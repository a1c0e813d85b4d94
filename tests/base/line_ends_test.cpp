/*
 * Checks that with_line_ends turns each "\n" into the running system's line end and leaves other
 * text as it is, empty text included.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/line_ends.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

TEST(LineEnds, EveryLineFeedBecomesTheSystemsLineEnd) {
  const std::string end(testing::line_end());
  EXPECT_EQ(LINE_END, end);
  struct Case {
    std::string text;
    std::string expected;
  };
  // The explicit length 5 keeps the embedded NUL; built from the literal alone, the string would
  // stop after "nul".
  for (const Case& c : {Case{"", ""}, Case{"no line end", "no line end"}, Case{"\n", end},
                        Case{"一\n二\n\n", "一" + end + "二" + end + end},
                        Case{"{\n    \"a\": 1\n}", "{" + end + "    \"a\": 1" + end + "}"},
                        Case{std::string("nul\0\n", 5), std::string("nul\0", 4) + end}})
    EXPECT_EQ(with_line_ends(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace fenwyrd
