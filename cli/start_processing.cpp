#include "cli/start_processing.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli/report_file.hpp"
#include "cli/terminal.hpp"
#include "cli/terminal_question.hpp"
#include "cli/terminal_reporter.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/process_files.hpp"
#include "scan/scan_options.hpp"
#include "scan/start_checks.hpp"

namespace fenwyrd::cli {

namespace {

void show_error(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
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
  if (!options.report_file.empty()) {
    if (const auto refusal = report_file_refusal(options.report_file)) {
      show_error(*refusal);
      return ExitCode::invalid_input;
    }
  }
  bool input_refused = false;
  const StartPrompts prompts{
      [&](const std::string&, const std::string& text) {
        input_refused = true;
        show_error(text);
      },
      [&](const std::string& title, const std::string& text) { return confirm(options, title, text); },
  };
  ScanOptions flags;
  flags.compare_dates = options.compare_dates;
  flags.show_hash_p = options.show_hash_p;
  flags.show_dup_d = options.show_dup_d;
  flags.journal_folder = default_journal_folder();
  flags.preview = options.preview;
  flags.keep_report = !options.report_file.empty();
  const std::optional<ScanOptions> scan_options =
      check_start(options.directory, options.categories, std::move(flags), prompts);
  if (!scan_options) return input_refused ? ExitCode::invalid_input : ExitCode::declined;

  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  const RunEnd end = process_files(*scan_options, reporter);
  if (scan_options->keep_report && !reporter.kept_report().empty()) {
    if (const auto failure = write_report_file(options.report_file, reporter.kept_report())) {
      show_error("無法寫入報告: " + *failure);
      return ExitCode::run_failed;
    }
  }
  return end == RunEnd::in_order ? ExitCode::in_order : ExitCode::run_failed;
}

}  // namespace fenwyrd::cli
