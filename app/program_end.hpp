#pragma once

#include "app/fenwyrd_app.hpp"

namespace fenwyrd {

// What the program does once its event loop has returned. A run still active does not keep
// the program alive: its worker is abandoned where it stands and the process ends at once
// with status, before any destructor could pull the engine's state from under the worker.
// Otherwise returns status for main to return.
int leave_after_event_loop(const FenwyrdApp& app, int status);

}  // namespace fenwyrd
