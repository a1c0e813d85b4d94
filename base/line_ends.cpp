/*
 * Rewrites each line feed as LINE_END without looking at what precedes it, so the text should come
 * with bare line feeds.
 */
#include "base/line_ends.hpp"

namespace fenwyrd {

std::string with_line_ends(std::string_view text) {
  if (LINE_END == "\n") return std::string(text);
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n')
      converted += LINE_END;
    else
      converted += c;
  }
  return converted;
}

}  // namespace fenwyrd
