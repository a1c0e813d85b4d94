#pragma once

#include <string>
#include <string_view>

namespace fenwyrd {

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_text(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace fenwyrd
