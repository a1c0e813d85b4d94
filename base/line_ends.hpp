#pragma once

#include <string>
#include <string_view>

namespace fenwyrd {

// The end of every line of text the program writes (the history, the journals, the report):
// CR LF on Windows, LF elsewhere. What it reads may end its lines either way.
extern const std::string_view LINE_END;

// The text with every line feed in it written as LINE_END.
std::string with_line_ends(std::string_view text);

}  // namespace fenwyrd
