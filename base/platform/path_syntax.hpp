#pragma once

// How the system writes paths as text, for code that takes a path's text apart.

#include <cstddef>
#include <string_view>

namespace fenwyrd {

// '/', and on Windows '\\' as well.
bool is_path_separator(char c);

// How many characters a drive takes at the start of the text: two for "C:" on Windows, none
// where paths have no drives.
std::size_t drive_prefix_length(std::string_view text);

}  // namespace fenwyrd
