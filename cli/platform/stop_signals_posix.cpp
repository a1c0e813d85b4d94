#include <atomic>
#include <csignal>

#include "cli/platform/stop_signals.hpp"

namespace fenwyrd::cli {

namespace {

StopRequest signalled;
// Any thread may take a signal; two taken at once are told apart here.
std::atomic<int> signals_taken = 0;
std::atomic<int> first_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal) {
  if (signals_taken.fetch_add(1) != 0) {
    // The default action, delivered once the handler returns: the process ends at once.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  first_signal.store(signal);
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
  const int signal = first_signal.load();
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace fenwyrd::cli
