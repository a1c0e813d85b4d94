/*
 * Turns hard-linked paths back into independent files. Each path is checked and, if it has other
 * links, planned with its identity, size, digest and metadata as they are now. Restoring starts
 * only once the whole list is planned and copies_fit accepts it. A path that is skipped or fails
 * with an exception costs its own log line, and the rest go on.
 */
#include "scan/journal/split_links.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "scan/journal/restore_file.hpp"
#include "scan/run_frame.hpp"
#include "scan/step_names.hpp"

namespace fenwyrd {

namespace {

// Everything between the frame's start and end lines.
RunEnd split_paths(const std::vector<std::filesystem::path>& paths, bool show_details, RunReporter& reporter,
                   bool& none_exists) {
  reporter.log("分離硬連結: " + std::to_string(paths.size()) + " 個路徑");
  std::vector<PlannedRestore> plan;
  std::size_t missing = 0;
  for (const auto& path : paths) {
    try {
      // A link given by hand names a file elsewhere; the copy would replace the link itself.
      if (read_own_status(path).is_symbolic_link) {
        reporter.log(path_line("略過", path) + ": 不是檔案");
        continue;
      }
      FileMetadata metadata;
      const FileStatus status = read_status(path, metadata);
      if (status.is_folder) {
        reporter.log(path_line("略過", path) + ": 不是檔案");
        continue;
      }
      // The count includes this name, so 1 means no other link. Two given names of one file with a
      // count of 2 both pass, since nothing is split while planning.
      if (status.link_count < 2) {
        reporter.log(path_line("略過", path) + ": 已是獨立的檔案 (沒有其他硬連結)");
        continue;
      }
      plan.push_back({path, {status.identity, status.size}, file_digest(path), metadata, std::nullopt});
    } catch (const FileSystemError& error) {
      // The line names the path already; the error's own text would name it again.
      reporter.log(path_line("錯誤", path) + ": " + error.system_message());
      std::error_code unknown;
      // A path that could not be looked at sets unknown and is not counted as missing.
      if (!std::filesystem::exists(path, unknown) && !unknown) ++missing;
    } catch (const std::exception& error) {
      reporter.log(path_line("錯誤", path) + ": " + error.what());
    }
  }
  // Set before copies_fit can return, so the caller has it on failure too; two paths missing out
  // of three leave it false.
  none_exists = !paths.empty() && missing == paths.size();
  if (!copies_fit(plan, reporter)) return RunEnd::failed;
  const RestoreSummary summary = restore_planned(plan, RestoreFolders(), show_details, reporter);
  if (summary.stopped) reporter.log(std::string(STOPPED_LINE));
  reporter.log("\n--- 分離完成 ---");
  log_restore_summary(summary, reporter);
  return summary.stopped ? RunEnd::stopped : RunEnd::in_order;
}

}  // namespace

SplitOutcome split_links(const std::vector<std::filesystem::path>& paths, bool show_details,
                         RunReporter& reporter) {
  SplitOutcome outcome;
  outcome.end = run_in_frame(
      reporter, [&](WallTime) { return split_paths(paths, show_details, reporter, outcome.none_exists); },
      restore_failure_report);
  return outcome;
}

}  // namespace fenwyrd
