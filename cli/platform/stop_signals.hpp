#pragma once

#include "base/stop_request.hpp"

namespace fenwyrd::cli {

// From here on, the first interrupt (Ctrl+C; Ctrl+Break on Windows) or SIGTERM asks the run to
// stop in order through signalled_stop(); a second ends the process at once, as without this.
// The write-ahead journal keeps such a run undoable.
void stop_on_signals();

// Set by the first signal stop_on_signals takes.
const StopRequest& signalled_stop();

// The exit code of a process stopped so: 130 for an interrupt, 143 for SIGTERM; 0 before any.
int stop_exit_code();

}  // namespace fenwyrd::cli
