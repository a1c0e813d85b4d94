#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fenwyrd {

// The value a history file's text holds, members in file order, or nothing when the text is
// not one JSON value (with nothing but whitespace after it) in valid UTF-8, or nests deeper than
// any history could. A name given twice keeps its first place and its last value. Takes time in
// proportion to the text, however many members an object has.
std::optional<nlohmann::ordered_json> parse_history_text(std::string_view text);

}  // namespace fenwyrd
