#pragma once

// Undoing a run, as both front ends do it: the journals of the default folder, the one a run's
// name chooses, and reading and undoing a journal file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/journal/run_journal.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

// Said when the default folder holds no journal that can be read.
inline constexpr std::string_view NO_UNDOABLE_RUNS = "沒有可還原的執行紀錄。";

// The journals of default_journal_folder() that can be read, oldest first, without their entries.
std::vector<JournalContents> undoable_runs();

// The journal a run's name chooses in default_journal_folder(): as find_journal takes it (a name,
// with or without its extension, a file's path, or "last"). Nothing when there is no such journal.
std::optional<std::filesystem::path> find_undoable_run(const std::string& run);

// Told the line "無法讀取還原紀錄: {error}" when a journal cannot be read, and
// "還原紀錄可被其他使用者修改，未使用: {path}" when another user could have written it.
using UnreadableJournal = std::function<void(const std::string& line)>;

// Reads the journal file and undoes its run with undo_run. A journal that cannot be read, or
// that another user could have written, changes nothing: its line goes to unreadable (to the reporter's log
// when that is empty) and the result is nothing. Ends with run_finished in every case. Never throws.
std::optional<RunEnd> undo_journal_file(const std::filesystem::path& file, bool show_details,
                                        RunReporter& reporter, const UnreadableJournal& unreadable = {});

}  // namespace fenwyrd
