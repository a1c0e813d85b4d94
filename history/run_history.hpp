#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/run_folder.hpp"
#include "history/history_reporter.hpp"

namespace fenwyrd {

// Member order is kept: folder texts in the order they were first recorded.
using History = nlohmann::ordered_json;

struct HistoryEntry {
  std::string start_time;
  std::string end_time;
  std::string duration;
};

// The home folder (USERPROFILE on Windows, the shell's profile folder when it is unset or empty;
// HOME elsewhere, the password database's when HOME is unset or empty) joined with
// ".fenwyrd_history.json", read on first use and fixed from then on.
const std::filesystem::path& HISTORY_FILE();

// An empty object when the file is missing, unreadable, not UTF-8 JSON, starts with a
// byte-order mark or is not an object.
History load_history(const std::filesystem::path& file = HISTORY_FILE());

// Writes the history in its file format; on a failed write asks reporter.confirm_retry
// until it succeeds or the user cancels (then logs the cancellation).
void save_history(const History& history_data, HistoryReporter& reporter,
                  const std::filesystem::path& file = HISTORY_FILE());

// Loads, sets the folder's member (keeping its place when it exists), saves. The member is the
// folder's display_text, which is history_member_name of its text.
void record_run(const RunFolder& folder, const HistoryEntry& entry, HistoryReporter& reporter,
                const std::filesystem::path& file = HISTORY_FILE());

// The member a folder text is recorded and looked up under: the text itself, each byte that is
// not part of valid UTF-8 replaced by U+FFFD (JSON holds only UTF-8).
std::string history_member_name(std::string_view directory);

// For the re-run question: the time to show when history holds an object under exactly
// this folder text ("未知時間" when it has no end_time), nothing otherwise.
std::optional<std::string> previous_run_time(const History& history, const std::string& directory);

// The history file's text: four-space indent, non-ASCII unescaped, platform line ends,
// no line end after the last brace. Throws nlohmann::json::type_error for invalid UTF-8.
std::string history_file_text(const History& history);

}  // namespace fenwyrd
