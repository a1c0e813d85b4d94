#include "scan/journal/undo_run.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/path_text.hpp"
#include "base/time_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/run_frame.hpp"

namespace fenwyrd {

namespace {

// One path to make independent, checked and ready.
struct PlannedRestore {
  std::filesystem::path path;
  LinkedFile linked;
  Digest digest{};
  FileMetadata metadata;
  // Names that were one file before the run become one file again: all but the first of them
  // are restored as links of the first.
  std::optional<std::size_t> link_of;
};

std::string mb_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::uint64_t whole_blocks(std::uint64_t size, std::uint64_t block_size) {
  if (block_size == 0) return size;
  return (size + block_size - 1) / block_size * block_size;
}

std::string path_line(const char* tag, const std::filesystem::path& path) {
  return std::string("  - [") + tag + "] " + path_display_text(path);
}

// Whether the copies fit on their volumes; logs every volume they do not fit on.
bool copies_fit(const std::vector<PlannedRestore>& plan, RunReporter& reporter) {
  struct Volume {
    std::filesystem::path folder;  // any folder on it
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    std::uint64_t block_size = 0;
  };
  std::map<std::uint64_t, Volume> volumes;
  for (const auto& restore : plan) {
    if (restore.link_of) continue;
    auto [volume, added] = volumes.try_emplace(restore.linked.identity.device);
    if (added) {
      volume->second.folder = restore.path.parent_path();
      const VolumeSpace space = volume_space(volume->second.folder);
      volume->second.available = space.available;
      volume->second.block_size = space.block_size;
    }
    volume->second.needed += whole_blocks(restore.linked.size, volume->second.block_size);
  }
  bool fit = true;
  for (const auto& [device, volume] : volumes) {
    if (volume.needed <= volume.available) continue;
    fit = false;
    reporter.log("磁碟空間不足，未做任何變更: " + path_display_text(volume.folder) + " 所在的磁碟需要 " +
                 mb_text(volume.needed) + " MB，只有 " + mb_text(volume.available) + " MB 可用，尚缺 " +
                 mb_text(volume.needed - volume.available) + " MB。");
  }
  return fit;
}

struct RestoreSummary {
  std::uint64_t restored = 0;
  std::uint64_t space_used = 0;
};

RestoreSummary restore_planned(const std::vector<PlannedRestore>& plan, bool show_details,
                               RunReporter& reporter) {
  RestoreSummary summary;
  std::vector<std::optional<FileIdentity>> restored(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedRestore& restore = plan[i];
    try {
      if (restore.link_of && restored[*restore.link_of]) {
        restore_as_link(restore.path, restore.linked, plan[*restore.link_of].path,
                        *restored[*restore.link_of]);
        restored[i] = restored[*restore.link_of];
      } else {
        restored[i] =
            restore_independent_copy(restore.path, restore.linked, restore.digest, restore.metadata);
        summary.space_used += restore.linked.size;
      }
      ++summary.restored;
      if (show_details) reporter.log(path_line("已還原", restore.path));
    } catch (const PathChanged& changed) {
      reporter.log(path_line("略過", restore.path) + ": " + changed.what());
    } catch (const std::exception& error) {
      reporter.log(path_line("錯誤", restore.path) + ": " + error.what());
    }
  }
  return summary;
}

void log_summary(const RestoreSummary& summary, RunReporter& reporter) {
  reporter.log("已還原 " + std::to_string(summary.restored) + " 個檔案，使用了 " +
               mb_text(summary.space_used) + " MB 的磁碟空間。");
}

// A failure that ends an undo or a split is told by its message alone.
std::string failure_report(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return valid_utf8_text(error.what()) + "\n";
  } catch (...) {
    return "unknown exception\n";
  }
}

std::vector<PlannedRestore> plan_undo(const JournalContents& journal, bool show_details,
                                      RunReporter& reporter) {
  std::vector<PlannedRestore> plan;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> first_of_file;
  for (const JournalEntry& entry : journal.entries) {
    if (entry.before.identity == entry.kept_identity) {
      if (show_details) reporter.log(path_line("略過", entry.path) + ": 執行前已是保留檔案的硬連結");
      continue;
    }
    try {
      const FileStatus now = read_status(entry.path);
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

}  // namespace

RunEnd undo_run(const JournalContents& journal, bool show_details, RunReporter& reporter) {
  return run_in_frame(
      reporter,
      [&](WallTime) {
        reporter.log("還原先前的執行: " + journal.name + " (開始於 " + journal.start_time + ")");
        reporter.log("處理資料夾: " + valid_utf8_text(journal.folder));
        if (!journal.ended_in_order)
          reporter.log("此執行未依序結束；還原記錄中記下的 " + std::to_string(journal.entries.size()) +
                       " 個取代都會還原。");
        if (journal.unreadable_lines != 0)
          reporter.log("還原記錄中有 " + std::to_string(journal.unreadable_lines) + " 行無法讀取，已略過。");
        const auto plan = plan_undo(journal, show_details, reporter);
        if (!copies_fit(plan, reporter)) return RunEnd::failed;
        const RestoreSummary summary = restore_planned(plan, show_details, reporter);
        reporter.log("\n--- 還原完成: " + journal.name + " ---");
        log_summary(summary, reporter);
        if (summary.restored != 0) {
          try {
            record_undo(journal.file, WallClock::now(), summary.restored);
          } catch (const std::exception&) {
            // the journal only loses the note that it was undone
          }
        }
        return RunEnd::in_order;
      },
      failure_report);
}

RunEnd split_links(const std::vector<std::filesystem::path>& paths, bool show_details,
                   RunReporter& reporter) {
  return run_in_frame(
      reporter,
      [&](WallTime) {
        reporter.log("分離硬連結: " + std::to_string(paths.size()) + " 個路徑");
        std::vector<PlannedRestore> plan;
        for (const auto& path : paths) {
          try {
            FileMetadata metadata;
            const FileStatus status = read_status(path, metadata);
            if (status.is_folder) {
              reporter.log(path_line("略過", path) + ": 不是檔案");
              continue;
            }
            if (status.link_count < 2) {
              reporter.log(path_line("略過", path) + ": 已是獨立的檔案 (沒有其他硬連結)");
              continue;
            }
            plan.push_back({path, {status.identity, status.size}, file_digest(path), metadata, std::nullopt});
          } catch (const std::exception& error) {
            reporter.log(path_line("錯誤", path) + ": " + error.what());
          }
        }
        if (!copies_fit(plan, reporter)) return RunEnd::failed;
        const RestoreSummary summary = restore_planned(plan, show_details, reporter);
        reporter.log("\n--- 分離完成 ---");
        log_summary(summary, reporter);
        return RunEnd::in_order;
      },
      failure_report);
}

}  // namespace fenwyrd
