/*
 * Lists the runs that can be undone, undoes one of them, or splits given paths, and turns each
 * outcome into an exit code. Undoing and splitting work alike: a TerminalReporter is made, signal
 * handling is set up, the work runs, and exit_code_of translates its end. Listing only prints, so
 * it needs neither.
 */
#include "cli/undo_commands.hpp"

#include <cstdio>
#include <string>

#include "base/path_text.hpp"
#include "cli/platform/stop_signals.hpp"
#include "cli/terminal.hpp"
#include "cli/terminal_reporter.hpp"
#include "scan/journal/split_links.hpp"
#include "scan/journal/undo_choice.hpp"
#include "scan/journal/undo_run.hpp"

namespace fenwyrd::cli {

namespace {

void show_error(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

ExitCode list_runs() {
  const auto journals = undoable_runs();
  // Having nothing to list is a normal answer: it goes to standard output with exit code 0.
  if (journals.empty()) {
    std::puts(std::string(NO_UNDOABLE_RUNS).c_str());
    return ExitCode::in_order;
  }
  for (const auto& journal : journals) {
    std::string line = journal.name + "  " + journal.start_time + "  " + valid_utf8_text(journal.folder) +
                       "  " + std::to_string(journal.replacements) + " 個取代  " +
                       (journal.ended_in_order ? "依序結束" : "未依序結束");
    if (journal.undone_time) line += "  已於 " + *journal.undone_time + " 還原";
    std::puts(line.c_str());
  }
  return ExitCode::in_order;
}

ExitCode undo_run(const UndoCommand& options) {
  // The word "last" is passed on like any name; here it only selects the message when nothing is
  // found.
  const auto file = find_undoable_run(options.undo_run);
  if (!file) {
    show_error(options.undo_run == "last"
                   ? std::string(NO_UNDOABLE_RUNS)
                   : "找不到執行紀錄: " + options.undo_run + "（請以 --list-runs 查看）");
    return ExitCode::invalid_input;
  }
  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  stop_on_signals();
  // A journal that cannot be read is an error in what was given, not a run's log line.
  const auto end = undo_journal_file(*file, options.show_dup_d, reporter, show_error);
  return end ? exit_code_of(*end) : ExitCode::invalid_input;
}

ExitCode split_paths(const SplitCommand& options) {
  std::vector<std::filesystem::path> paths;
  for (const auto& text : options.split_paths) paths.push_back(path_from_text(text));
  TerminalReporter reporter(error_is_terminal(), input_is_terminal());
  stop_on_signals();
  // Both fields matter below: missing paths give 2 only if the end is in order, so a failed split
  // still exits with 3.
  const SplitOutcome outcome = split_links(paths, options.show_dup_d, reporter);
  // Paths none of which exists are an error in what was given, as a journal that is not found.
  if (outcome.none_exists && outcome.end == RunEnd::in_order) return ExitCode::invalid_input;
  return exit_code_of(outcome.end);
}

}  // namespace fenwyrd::cli
