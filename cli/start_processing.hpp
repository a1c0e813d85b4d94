#pragma once

#include "cli/cli_options.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd::cli {

enum class ExitCode : int {
  in_order = 0,       // the run ended in order, its early exits included
  declined = 1,       // a question was answered No or could not be asked; nothing touched
  invalid_input = 2,  // the command line, the folder or the category selection was refused
  run_failed = 3,     // the run was ended by its failure handler
  interrupted = 130,  // stopped in order by an interrupt (Ctrl+C)
  terminated = 143,   // stopped in order by SIGTERM
};

// How a run, an undo or a split ended, as the process's exit code: a stop by a signal says which.
ExitCode exit_code_of(RunEnd end);

// The window's Start handler on a terminal: the folder, the re-run question, the
// categories, the warning, then the run itself on this thread.
ExitCode start_processing(const RunCommand& command);

// --apply: the plan read and checked (a refusal names the member and what is wrong, exit code 2,
// nothing asked or changed), then the start checks and questions of a run of its folder, then
// the plan carried out on this thread.
ExitCode apply_plan_file(const ApplyCommand& command);

}  // namespace fenwyrd::cli
