/*
 * Measures UTF-8 text in terminal columns and builds a progress line that fits a given number of
 * them. decode yields one code point at a time and is_wide tells whether it takes two columns;
 * display_width adds these up, and progress_line_text uses the same pair to cut its line.
 */
#include "cli/progress_line.hpp"

namespace fenwyrd::cli {

namespace {

constexpr std::size_t BAR_WIDTH = 20;

// Length of the UTF-8 sequence starting with lead and its code point; a stray byte
// counts as one narrow character.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0)
    length = 4;
  else if (lead >= 0xE0)
    length = 3;
  else if (lead >= 0xC0)
    length = 2;
  // A sequence cut off by the end of the text also counts as single bytes, so nothing past the end
  // is read.
  if (length == 1 || at + length > text.size()) {
    code_point = lead;
    return 1;
  }
  // The mask keeps the lead's payload bits: for length 3 it is 0x0F, so E5 9C 96 gives 0x5716.
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return length;
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    at += decode(text, at, c);
    width += is_wide(c) ? 2 : 1;
  }
  return width;
}

std::string progress_line_text(std::uint64_t value, std::uint64_t maximum, std::string_view message,
                               std::size_t max_columns, std::string_view time_left) {
  // Capped so that BAR_WIDTH - filled below cannot wrap around; the count in parentheses still
  // shows the uncapped value.
  const std::uint64_t shown = value < maximum ? value : maximum;
  // Rounds down: 5 of 8 fills 12 of the 20 cells and shows 62%. A maximum of 0 shows an empty bar
  // instead of dividing by zero.
  const auto filled = maximum == 0 ? 0 : static_cast<std::size_t>(shown * BAR_WIDTH / maximum);
  const auto percent = maximum == 0 ? 0 : shown * 100 / maximum;
  std::string line = "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-') + "] " +
                     std::to_string(percent) + "%";
  if (!time_left.empty()) line += " " + std::string(time_left);
  if (message.empty())
    line += " (" + std::to_string(value) + "/" + std::to_string(maximum) + ")";
  else
    line += "  " + std::string(message);

  std::string cut;
  std::size_t width = 0;
  for (std::size_t at = 0; at < line.size();) {
    char32_t c = 0;
    const auto length = decode(line, at, c);
    const std::size_t columns = is_wide(c) ? 2 : 1;
    // A wide character with one column left is dropped whole, leaving the line a column short.
    if (width + columns > max_columns) break;
    cut.append(line, at, length);
    width += columns;
    at += length;
  }
  return cut;
}

}  // namespace fenwyrd::cli
