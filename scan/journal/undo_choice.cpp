#include "scan/journal/undo_choice.hpp"

#include <exception>

#include "scan/journal/undo_run.hpp"

namespace fenwyrd {

std::vector<JournalContents> undoable_runs() { return list_journals(default_journal_folder()); }

std::optional<std::filesystem::path> find_undoable_run(const std::string& run) {
  return find_journal(default_journal_folder(), run);
}

std::optional<RunEnd> undo_journal_file(const std::filesystem::path& file, bool show_details,
                                        RunReporter& reporter, const UnreadableJournal& unreadable) {
  JournalContents journal;
  try {
    journal = read_journal(file);
  } catch (const std::exception& error) {
    const std::string line = std::string("無法讀取還原紀錄: ") + error.what();
    if (unreadable)
      unreadable(line);
    else
      reporter.log(line);
    reporter.run_finished();
    return std::nullopt;
  }
  return undo_run(journal, show_details, reporter);
}

}  // namespace fenwyrd
