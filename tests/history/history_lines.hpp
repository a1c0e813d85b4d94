#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {

// The lines joined with the platform's line end, with none after the last.
inline std::string history_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    if (!text.empty()) text += line_end();
    text += line;
  }
  return text;
}

}  // namespace fenwyrd::testing
