#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace fenwyrd {

namespace own_threads {
inline std::mutex mutex;
inline std::condition_variable ended;
inline std::size_t running = 0;
}  // namespace own_threads

// Runs a window's disk job on a thread of its own, which reports through a mailbox. When the
// system refuses a thread, the job runs here instead, as a run then does on the window's thread.
inline void start_own_thread(std::function<void()> job) {
  {
    const std::lock_guard lock(own_threads::mutex);
    ++own_threads::running;
  }
  const auto done = [] {
    const std::lock_guard lock(own_threads::mutex);
    --own_threads::running;
    own_threads::ended.notify_all();
  };
  try {
    std::thread([job, done] {
      job();
      done();
    }).detach();
  } catch (const std::system_error&) {
    job();
    done();
  }
}

// Until every job started so far has ended: a job still reading when the process tears Qt down
// would read through what is gone.
inline void wait_for_own_threads() {
  std::unique_lock lock(own_threads::mutex);
  own_threads::ended.wait(lock, [] { return own_threads::running == 0; });
}

}  // namespace fenwyrd
