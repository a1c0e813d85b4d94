#include "scan/journal/undo_run.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/path_text.hpp"
#include "base/time_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/run_frame.hpp"

namespace fenwyrd {

namespace {

std::vector<PlannedRestore> plan_undo(const JournalContents& journal, const RestoreFolders& folders,
                                      bool show_details, RunReporter& reporter) {
  std::vector<PlannedRestore> plan;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> first_of_file;
  for (const JournalEntry& entry : journal.entries) {
    if (entry.before.identity == entry.kept_identity) {
      if (show_details) reporter.log(path_line("略過", entry.path) + ": 執行前已是保留檔案的硬連結");
      continue;
    }
    try {
      const std::unique_ptr<OpenFolder> folder = folders.open_folder_of(entry.path);
      if (!folder) {
        log_outside_run_folder(entry.path, reporter);
        continue;
      }
      const FileStatus now = folder->entry_status(entry.path.filename(), false);
      if (now.identity != entry.kept_identity) {
        reporter.log(path_line("略過", entry.path) + ": 已不是執行時的硬連結 (已被另一個檔案取代)");
        continue;
      }
      if (now.size != entry.before.size) {
        reporter.log(path_line("略過", entry.path) + ": 檔案大小已變更");
        continue;
      }
    } catch (const FileSystemError& failure) {
      std::error_code error;
      if (!std::filesystem::exists(std::filesystem::symlink_status(entry.path, error)))
        reporter.log(path_line("略過", entry.path) + ": 檔案已不存在");
      else
        reporter.log(path_line("錯誤", entry.path) + ": " + failure.what());
      continue;
    }
    PlannedRestore restore{entry.path,
                           {entry.kept_identity, entry.before.size},
                           entry.digest,
                           entry.before_metadata,
                           std::nullopt};
    const auto [first, added] = first_of_file.try_emplace(entry.before.identity, plan.size());
    if (!added) restore.link_of = first->second;
    plan.push_back(std::move(restore));
  }
  return plan;
}

// Whether a run undone before left nothing that undoing it again would restore: no name is still
// one of its kept file at its recorded size. The undo line does not tell a whole undo from one
// whose paths partly failed, so the paths themselves are asked.
bool undone_already(const JournalContents& journal) {
  if (!journal.undone_time) return false;
  for (const JournalEntry& entry : journal.entries) {
    if (entry.before.identity == entry.kept_identity) continue;
    try {
      const FileStatus now = read_status(entry.path);
      if (now.identity == entry.kept_identity && now.size == entry.before.size) return false;
    } catch (const FileSystemError&) {
      // removed or unreadable since: an undo would not restore it either
    }
  }
  return true;
}

// Everything between the frame's start and end lines.
RunEnd undo_journal(const JournalContents& journal, bool show_details, RunReporter& reporter) {
  reporter.log("還原先前的執行: " + journal.name + " (開始於 " + journal.start_time + ")");
  reporter.log("處理資料夾: " + valid_utf8_text(journal.folder));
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
  reporter.log("\n--- 還原完成: " + journal.name + " ---");
  log_restore_summary(summary, reporter);
  if (summary.restored != 0) {
    try {
      record_undo(journal.file, WallClock::now(), summary.restored);
    } catch (const std::exception&) {
      // the journal only loses the note that it was undone
    }
  }
  return RunEnd::in_order;
}

}  // namespace

RunEnd undo_run(const JournalContents& journal, bool show_details, RunReporter& reporter) {
  return run_in_frame(
      reporter, [&](WallTime) { return undo_journal(journal, show_details, reporter); },
      restore_failure_report);
}

}  // namespace fenwyrd
