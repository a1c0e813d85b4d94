#pragma once

#include <functional>
#include <system_error>
#include <thread>

namespace fenwyrd {

// Runs a window's disk job on a thread of its own, which reports through a mailbox. When the
// system refuses a thread, the job runs here instead, as a run then does on the window's thread.
inline void start_own_thread(std::function<void()> job) {
  try {
    std::thread(job).detach();
  } catch (const std::system_error&) {
    job();
  }
}

}  // namespace fenwyrd
