#pragma once

#include "cli/cli_options.hpp"
#include "cli/start_processing.hpp"

namespace fenwyrd::cli {

// --list-runs: one line per journal, oldest first, on standard output.
ExitCode list_runs();

// --undo RUN: the journal's replacements made independent files again.
ExitCode undo_run(const UndoCommand& options);

// --split PATH...: the paths made independent files.
ExitCode split_paths(const SplitCommand& options);

}  // namespace fenwyrd::cli
