#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fenwyrd::cli {

// Terminal columns taken by UTF-8 text: two for East Asian wide characters, one otherwise.
std::size_t display_width(std::string_view text);

// The one-line picture of the progress bar, the time left when there is an estimate, and, when
// there is one, the transient progress text, cut to at most max_columns columns.
std::string progress_line_text(std::uint64_t value, std::uint64_t maximum, std::string_view message,
                               std::size_t max_columns, std::string_view time_left = {});

}  // namespace fenwyrd::cli
