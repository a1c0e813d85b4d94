#include <windows.h>

#include <atomic>

#include "cli/platform/stop_signals.hpp"

namespace fenwyrd::cli {

namespace {

StopRequest signalled;
std::atomic<bool> stopping = false;

// Called on a thread of its own by the console.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second: the next handler, the system's, ends the process at once.
  if (stopping.exchange(true)) return FALSE;
  signalled.request();
  return TRUE;
}

}  // namespace

void stop_on_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

const StopRequest& signalled_stop() { return signalled; }

// As a POSIX shell tells an interrupt.
int stop_exit_code() { return stopping.load() ? 130 : 0; }

}  // namespace fenwyrd::cli
