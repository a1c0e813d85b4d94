#include "cli/start_processing.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "cli/report_file.hpp"
#include "cli/terminal.hpp"
#include "cli/terminal_question.hpp"
#include "cli/terminal_reporter.hpp"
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
bool confirm(const RunCommand& command, const std::string& title, const std::string& text) {
  if (command.assume_yes) return true;
  if (!input_is_terminal()) {
    show_unanswered_question(title, text);
    return false;
  }
  return ask_yes_no(title, text);
}

}  // namespace

ExitCode start_processing(const RunCommand& command) {
  if (!command.report_file.empty()) {
    if (const auto refusal = report_file_refusal(command.report_file)) {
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
      [&](const std::string& title, const std::string& text) { return confirm(command, title, text); },
  };
  const RunChoices& choices = command.choices;
  ScanOptions flags = scan_options_from(choices);
  flags.unfinished_run_text = "上一次執行未依序結束，可以使用 --undo 將它還原。";
  const std::optional<ScanOptions> scan_options =
      check_start(choices.directory, choices.categories, std::move(flags), prompts);
  if (!scan_options) return input_refused ? ExitCode::invalid_input : ExitCode::declined;

  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  const RunEnd end = process_files(*scan_options, reporter);
  if (scan_options->keep_report && !reporter.kept_report().empty()) {
    if (const auto failure = write_report_file(command.report_file, reporter.kept_report())) {
      show_error("無法寫入報告: " + *failure);
      return ExitCode::run_failed;
    }
  }
  return end == RunEnd::in_order ? ExitCode::in_order : ExitCode::run_failed;
}

}  // namespace fenwyrd::cli
