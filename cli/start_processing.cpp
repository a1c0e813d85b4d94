#include "cli/start_processing.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/terminal.hpp"
#include "cli/terminal_question.hpp"
#include "cli/terminal_reporter.hpp"
#include "history/run_history.hpp"
#include "scan/file_categories.hpp"
#include "scan/path_text.hpp"
#include "scan/process_files.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd::cli {

namespace {

void show_error(const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
}

bool is_existing_folder(const std::string& text) {
  if (text.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(path_from_text(text), error);
}

// Yes with --yes; otherwise asked on the terminal, or shown and taken as No without one.
bool confirm(const CliOptions& options, const std::string& title, const std::string& text) {
  if (options.assume_yes) return true;
  if (!input_is_terminal()) {
    show_unanswered_question(title, text);
    return false;
  }
  return ask_yes_no(title, text);
}

}  // namespace

ExitCode start_processing(const CliOptions& options) {
  const std::string& directory = options.directory;
  if (!is_existing_folder(directory)) {
    show_error("請選擇一個有效的資料夾！");
    return ExitCode::invalid_input;
  }

  if (const auto time = previous_run_time(load_history(), directory)) {
    if (!confirm(options, "重複執行確認", "此資料夾上次於【" + *time + "】處理過。\n您確定要繼續嗎？"))
      return ExitCode::declined;
  }

  const auto extensions = selected_extensions(options.categories);
  if (extensions.empty()) {
    show_error("請至少選擇一種檔案類型！");
    return ExitCode::invalid_input;
  }

  if (!confirm(options, "警告",
               "此操作將會刪除重複檔案並用硬連結取代。\n\n這個過程無法復原！強烈建議您先備份重要資料。\n\n"
               "您確定要繼續嗎？"))
    return ExitCode::declined;

  ScanOptions scan_options;
  scan_options.directory = directory;
  scan_options.extensions = extensions;
  scan_options.compare_dates = options.compare_dates;
  scan_options.show_hash_p = options.show_hash_p;
  scan_options.show_dup_d = options.show_dup_d;

  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  return process_files(scan_options, reporter) == RunEnd::in_order ? ExitCode::in_order
                                                                   : ExitCode::run_failed;
}

}  // namespace fenwyrd::cli
