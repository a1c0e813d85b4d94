#include "scan/journal/leftover_runs.hpp"

#include <system_error>

#include "base/path_text.hpp"
#include "base/time_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/journal/temporary_names.hpp"

namespace fenwyrd {

namespace {

namespace fs = std::filesystem;

bool is_leftover_of(const JournalContents& journal, const fs::path& folder) {
  // A journal another user could have written names nothing to be removed.
  return !journal.writable_by_others && !journal.ended_in_order && !journal.undone_time &&
         !journal.leftover_told &&
         (journal.middle_unread || journal.replacements + journal.announcements != 0) &&
         !journal.folder_path.empty() && journal.folder_path == folder;
}

// Only names below the run's folder, reached without following a link, are looked at.
void remove_leftover_names(const JournalContents& journal, const fs::path& folder, RunReporter& reporter) {
  const RestoreFolders folders(folder);
  for (const JournalEntry& entry : journal.announced) {
    try {
      const AnnouncedTemporary temporary = remove_announced_temporary(entry, folders);
      if (temporary.outcome == AnnouncedTemporary::Outcome::removed)
        reporter.log(announced_temporary_line(temporary));
    } catch (const FileSystemError& error) {
      reporter.log(path_line("錯誤", entry.path.parent_path() / entry.temporary) + ": " + error.what());
    }
  }
}

}  // namespace

void tell_leftover_runs(const ScanOptions& options, RunReporter& reporter) {
  if (options.preview || options.journal_folder.empty()) return;
  std::error_code error;
  const fs::path given = path_from_text(options.directory);
  const fs::path absolute = fs::absolute(given, error);
  const fs::path folder = normalise_path(error ? given : absolute);
  bool told = false;
  // The ends of a journal rule out nearly every one; what may be a leftover is decided on all of it.
  for (const JournalContents& ends : list_journal_ends(options.journal_folder)) {
    if (!is_leftover_of(ends, folder)) continue;
    try {
      if (ends.middle_unread && !is_leftover_of(read_journal(ends.file, false), folder)) continue;
    } catch (const std::exception&) {
      continue;  // no longer a journal that can be read: not listed
    }
    if (!told && !options.unfinished_run_text.empty()) reporter.log(options.unfinished_run_text);
    told = true;
    try {
      remove_leftover_names(read_journal(ends.file), folder, reporter);
      record_leftover_told(ends.file, WallClock::now());
    } catch (const std::exception&) {
      // a journal that can no longer be read or appended to is told again by the next run
    }
  }
}

}  // namespace fenwyrd
