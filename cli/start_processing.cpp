/*
 * Takes a run command or an apply command from its first checks to the process's exit code. Both
 * paths share their stages: input that cannot be used is refused, check_start shows refusals and
 * asks questions through two callbacks, the work reports to a TerminalReporter, and run_exit
 * writes the report and picks the code. The apply path first reads its plan and takes most of its
 * options from there. Signal handling is set up after the questions and before the work, and
 * exit_code_of later asks whether a signal came.
 */
#include "cli/start_processing.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "cli/platform/stop_signals.hpp"
#include "cli/report_file.hpp"
#include "cli/terminal.hpp"
#include "cli/terminal_question.hpp"
#include "cli/terminal_reporter.hpp"
#include "scan/plan/plan_groups.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/scan_options.hpp"
#include "scan/start_checks.hpp"
#include "scan/walk/file_categories.hpp"

namespace fenwyrd::cli {

namespace {

constexpr const char* UNFINISHED_RUN_TEXT = "上一次執行未依序結束，可以使用 --undo 將它還原。";

// Standard output is flushed first so that, where both streams share a terminal, buffered log
// lines appear before the error.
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

// The run's report written where asked; a failure is said on standard error.
ExitCode run_exit(RunEnd end, const ScanOptions& options, const std::string& report_file,
                  const TerminalReporter& reporter) {
  // The report is written before the end is looked at, so a stopped or failed run still leaves one
  // if the reporter received it. A failed write outranks the run's own end: a run stopped by
  // Ctrl+C whose report cannot be written exits with 3, not 130.
  if (options.keep_report && !reporter.kept_report().empty()) {
    if (const auto failure = write_report_file(report_file, reporter.kept_report())) {
      show_error("無法寫入報告: " + *failure);
      return ExitCode::run_failed;
    }
  }
  return exit_code_of(end);
}

// Returns the failure's text, or nothing on success, the reverse of what an optional result
// usually means. The bytes are appended to text, which may hold part of the file after a failure.
std::optional<std::string> read_plan_text(const std::string& file_text, std::string& text) {
  try {
    InputFile file(path_from_text(file_text));
    char buffer[65536];
    // A read of 0 bytes ends the loop; shorter reads are appended by their actual length, so the
    // buffer needs no terminator.
    for (std::size_t got; (got = file.read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

}  // namespace

ExitCode exit_code_of(RunEnd end) {
  // Failure is tested before the signal, so a run that failed after Ctrl+C gives 3 rather than
  // 130.
  if (end == RunEnd::failed) return ExitCode::run_failed;
  // A signal taken after the run's last check still ends the process as one that stopped it.
  if (const int stopped = stop_exit_code(); stopped != 0) return static_cast<ExitCode>(stopped);
  return ExitCode::in_order;
}

ExitCode start_processing(const RunCommand& command) {
  // The report path is checked before any question, so a refused path costs the user no answers
  // and no run.
  if (!command.report_file.empty()) {
    if (const auto refusal = report_file_refusal(command.report_file)) {
      show_error(*refusal);
      return ExitCode::invalid_input;
    }
  }
  // check_start returns nothing both for refused input and for a declined question. This flag, set
  // by the first callback, tells them apart: 2 when it is set, 1 otherwise.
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
  flags.unfinished_run_text = UNFINISHED_RUN_TEXT;
  flags.keep_rules = command.keep_rules;
  const std::optional<ScanOptions> scan_options =
      check_start(choices.directory, choices.categories, std::move(flags), prompts);
  if (!scan_options) return input_refused ? ExitCode::invalid_input : ExitCode::declined;

  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  stop_on_signals();
  const RunEnd end = process_files(*scan_options, reporter);
  return run_exit(end, *scan_options, command.report_file, reporter);
}

ExitCode apply_plan_file(const ApplyCommand& command) {
  std::string text;
  if (const auto failure = read_plan_text(command.plan_file, text)) {
    show_error("無法讀取計畫: " + *failure);
    return ExitCode::invalid_input;
  }
  const PlanReading reading = read_run_plan(text);
  if (!reading.plan) {
    show_error("無法使用計畫 " + command.plan_file + ": " + plan_refusal_text(reading.refusal));
    return ExitCode::invalid_input;
  }
  const RunPlan& plan = *reading.plan;
  // Only the refusal is used here; it stops a plan that reads well but whose groups are refused,
  // before anything is asked.
  if (const auto refusal = plan_digest_groups(plan).refusal) {
    show_error("無法使用計畫 " + command.plan_file + ": " + plan_refusal_text(*refusal));
    return ExitCode::invalid_input;
  }
  if (!command.report_file.empty()) {
    if (const auto refusal = report_file_refusal(command.report_file)) {
      show_error(*refusal);
      return ExitCode::invalid_input;
    }
  }
  bool input_refused = false;
  // confirm takes a RunCommand but looks only at assume_yes, so the other members stay empty.
  const RunCommand asking{{}, command.assume_yes, {}, {}};
  const StartPrompts prompts{
      [&](const std::string&, const std::string& text) {
        input_refused = true;
        show_error(text);
      },
      [&](const std::string& title, const std::string& text) { return confirm(asking, title, text); },
  };
  // The plan's own options, but what this command asks of the log, the journal and the report.
  ScanOptions flags = scan_options_from(RunChoices{});
  flags.compare_dates = plan.options.compare_dates;
  flags.show_hash_p = plan.options.show_hash_p;
  flags.show_dup_d = command.show_dup_d;
  // Ties the report to the path: without one, run_exit sees keep_report unset and never tries to
  // write to an empty name.
  flags.keep_report = !command.report_file.empty();
  flags.keep_rules = plan.options.keep_rules;
  // The plan's files were chosen by its preview: no rule is read again.
  flags.exclude.read_rule_files = false;
  flags.unfinished_run_text = UNFINISHED_RUN_TEXT;
  // Every category is switched on because a plan brings its own extensions, which replace the
  // resulting ones below. The replacement has to follow this call, since the options are moved in
  // and come back as a new value.
  std::optional<ScanOptions> scan_options = check_start(
      plan.options.directory, std::vector<bool>(FILE_CATEGORIES.size(), true), std::move(flags), prompts);
  if (!scan_options) return input_refused ? ExitCode::invalid_input : ExitCode::declined;
  scan_options->extensions = plan.options.extensions;

  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  stop_on_signals();
  const RunEnd end = apply_plan(plan, *scan_options, reporter);
  return run_exit(end, *scan_options, command.report_file, reporter);
}

}  // namespace fenwyrd::cli
