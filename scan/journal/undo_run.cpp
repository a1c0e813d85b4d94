#include "scan/journal/undo_run.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/path_text.hpp"
#include "base/time_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/journal/temporary_names.hpp"
#include "scan/run_frame.hpp"
#include "scan/step_names.hpp"

namespace fenwyrd {

namespace {

// A path the journal recorded, checked against what it recorded: the planned restore when it
// still names the kept file. written_ahead: only the line before the change is there, so the
// path may still be the original file, which needs nothing.
std::optional<PlannedRestore> checked_restore(const JournalEntry& entry, bool written_ahead,
                                              const RestoreFolders& folders, bool show_details,
                                              RunReporter& reporter) {
  if (entry.before.identity == entry.kept_identity) {
    if (show_details) reporter.log(path_line("略過", entry.path) + ": 執行前已是保留檔案的硬連結");
    return std::nullopt;
  }
  try {
    const std::unique_ptr<OpenFolder> folder = folders.open_folder_of(entry.path);
    if (!folder) {
      log_outside_run_folder(entry.path, reporter);
      return std::nullopt;
    }
    const FileStatus now = folder->entry_status(entry.path.filename(), false);
    if (written_ahead && now.identity == entry.before.identity) {
      if (show_details) reporter.log(path_line("略過", entry.path) + ": 執行時未被取代");
      return std::nullopt;
    }
    if (now.identity != entry.kept_identity) {
      reporter.log(path_line("略過", entry.path) + ": 已不是執行時的硬連結 (已被另一個檔案取代)");
      return std::nullopt;
    }
    if (now.size != entry.before.size) {
      reporter.log(path_line("略過", entry.path) + ": 檔案大小已變更");
      return std::nullopt;
    }
  } catch (const FileSystemError& failure) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry.path, error)))
      reporter.log(path_line("略過", entry.path) + ": 檔案已不存在");
    else
      reporter.log(path_line("錯誤", entry.path) + ": " + failure.what());
    return std::nullopt;
  }
  return PlannedRestore{entry.path,
                        {entry.kept_identity, entry.before.size},
                        entry.digest,
                        entry.before_metadata,
                        std::nullopt};
}

// The lines written ahead whose verified line is missing: a run killed between the two.
std::vector<const JournalEntry*> unconfirmed_announcements(const JournalContents& journal) {
  std::unordered_set<std::filesystem::path::string_type> seen;
  for (const JournalEntry& entry : journal.entries) seen.insert(entry.path.native());
  std::vector<const JournalEntry*> unconfirmed;
  for (const JournalEntry& entry : journal.announced)
    if (seen.insert(entry.path.native()).second) unconfirmed.push_back(&entry);
  return unconfirmed;
}

std::vector<PlannedRestore> plan_undo(const JournalContents& journal, const RestoreFolders& folders,
                                      bool show_details, RunReporter& reporter) {
  std::vector<PlannedRestore> plan;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> first_of_file;
  const auto add = [&](const JournalEntry& entry, bool written_ahead) {
    std::optional<PlannedRestore> restore =
        checked_restore(entry, written_ahead, folders, show_details, reporter);
    if (!restore) return;
    const auto [first, added] = first_of_file.try_emplace(entry.before.identity, plan.size());
    if (!added) restore->link_of = first->second;
    plan.push_back(*std::move(restore));
  };
  for (const JournalEntry& entry : journal.entries) add(entry, false);
  for (const JournalEntry* entry : unconfirmed_announcements(journal)) add(*entry, true);
  return plan;
}

// Whether a run undone before left nothing that undoing it again would restore: no name is still
// one of its kept file at its recorded size. The undo line does not tell a whole undo from one
// whose paths partly failed, so the paths themselves are asked.
bool undone_already(const JournalContents& journal) {
  if (!journal.undone_time) return false;
  const auto still_linked = [](const JournalEntry& entry) {
    if (entry.before.identity == entry.kept_identity) return false;
    try {
      const FileStatus now = read_status(entry.path);
      return now.identity == entry.kept_identity && now.size == entry.before.size;
    } catch (const FileSystemError&) {
      return false;  // removed or unreadable since: an undo would not restore it either
    }
  };
  for (const JournalEntry& entry : journal.entries)
    if (still_linked(entry)) return false;
  for (const JournalEntry* entry : unconfirmed_announcements(journal))
    if (still_linked(*entry)) return false;
  return true;
}

// The temporary names the run announced that are still there: links of the kept file go, the
// rest are named. A name outside the run's folder, or reached through a link, is not touched.
void remove_temporary_names(const JournalContents& journal, const RestoreFolders& folders,
                            RunReporter& reporter) {
  for (const JournalEntry& entry : journal.announced) {
    try {
      const AnnouncedTemporary temporary = remove_announced_temporary(entry, folders);
      if (temporary.outcome == AnnouncedTemporary::Outcome::removed ||
          temporary.outcome == AnnouncedTemporary::Outcome::left)
        reporter.log(announced_temporary_line(temporary));
    } catch (const FileSystemError& error) {
      reporter.log(path_line("錯誤", entry.path.parent_path() / entry.temporary) + ": " + error.what());
    }
  }
}

// Everything between the frame's start and end lines.
RunEnd undo_journal(const JournalContents& journal, bool show_details, RunReporter& reporter) {
  reporter.log("還原先前的執行: " + journal.name + " (開始於 " + journal.start_time + ")");
  reporter.log("處理資料夾: " + valid_utf8_text(journal.folder));
  // Files that only came to share blocks were independent files all along.
  if (journal.clones != 0 && journal.entries.empty() && journal.announced.empty()) {
    reporter.log("此執行以共用資料區塊處理，每個檔案原本就是獨立的檔案，不需要還原。");
    return RunEnd::in_order;
  }
  if (undone_already(journal)) {
    reporter.log("此執行已於 " + *journal.undone_time + " 還原，沒有需要還原的檔案。");
    return RunEnd::in_order;
  }
  if (!journal.ended_in_order)
    reporter.log("此執行未依序結束；還原紀錄中記下的 " + std::to_string(journal.entries.size()) +
                 " 個取代都會還原。");
  if (journal.unreadable_lines != 0)
    reporter.log("還原紀錄中有 " + std::to_string(journal.unreadable_lines) + " 行無法讀取，已略過。");
  const RestoreFolders folders(journal.folder_path);
  const auto plan = plan_undo(journal, folders, show_details, reporter);
  if (!copies_fit(plan, reporter)) return RunEnd::failed;
  const RestoreSummary summary = restore_planned(plan, folders, show_details, reporter);
  if (summary.stopped)
    reporter.log(std::string(STOPPED_LINE));
  else
    remove_temporary_names(journal, folders, reporter);
  reporter.log("\n--- 還原完成: " + journal.name + " ---");
  log_restore_summary(summary, reporter);
  if (summary.restored != 0) {
    try {
      record_undo(journal.file, WallClock::now(), summary.restored);
    } catch (const std::exception&) {
      // the journal only loses the note that it was undone
    }
  }
  return summary.stopped ? RunEnd::stopped : RunEnd::in_order;
}

}  // namespace

RunEnd undo_run(const JournalContents& journal, bool show_details, RunReporter& reporter) {
  return run_in_frame(
      reporter, [&](WallTime) { return undo_journal(journal, show_details, reporter); },
      restore_failure_report);
}

}  // namespace fenwyrd
