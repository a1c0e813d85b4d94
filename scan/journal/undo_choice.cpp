/*
 * Ties the default journal folder to listing, choosing and undoing runs. A journal is read in full
 * and checked for who may write it before undo_run acts on its lines.
 */
#include "scan/journal/undo_choice.hpp"

#include <exception>

#include "base/path_text.hpp"
#include "scan/journal/undo_run.hpp"

namespace fenwyrd {

std::vector<JournalContents> undoable_runs() { return list_journals(default_journal_folder()); }

std::optional<std::filesystem::path> find_undoable_run(const std::string& run) {
  return find_journal(default_journal_folder(), run);
}

std::optional<RunEnd> undo_journal_file(const std::filesystem::path& file, bool show_details,
                                        RunReporter& reporter, const UnreadableJournal& unreadable) {
  // Ends the run itself, as undo_run, which does so otherwise, is not reached after a refusal.
  const auto refuse = [&](const std::string& line) {
    if (unreadable)
      unreadable(line);
    else
      reporter.log(line);
    reporter.run_finished();
  };
  JournalContents journal;
  try {
    // Read with its entries, which the lists of runs leave out.
    journal = read_journal(file);
  } catch (const std::exception& error) {
    refuse(std::string("無法讀取還原紀錄: ") + error.what());
    return std::nullopt;
  }
  if (journal.writable_by_others) {
    refuse("還原紀錄可被其他使用者修改，未使用: " + path_display_text(file));
    return std::nullopt;
  }
  return undo_run(journal, show_details, reporter);
}

}  // namespace fenwyrd
