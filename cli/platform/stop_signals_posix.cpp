#include <csignal>

#include "cli/platform/stop_signals.hpp"

namespace fenwyrd::cli {

namespace {

StopRequest signalled;
volatile std::sig_atomic_t first_signal = 0;

extern "C" void on_stop_signal(int signal) {
  if (first_signal != 0) {
    // The default action, delivered once the handler returns: the process ends at once.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  first_signal = signal;
  signalled.request();
}

}  // namespace

void stop_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // A question read from the terminal goes on after the signal.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const StopRequest& signalled_stop() { return signalled; }

int stop_exit_code() {
  if (first_signal == 0) return 0;
  return 128 + first_signal;
}

}  // namespace fenwyrd::cli
