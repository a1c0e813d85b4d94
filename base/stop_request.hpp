#pragma once

#include <atomic>

namespace fenwyrd {

// A request that a run stop in order at its next file or group, made from another thread or
// from a signal handler (a lock-free store).
class StopRequest {
 public:
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
  // Only between runs, when no run reads it.
  void clear() noexcept { requested_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_ = false;
  static_assert(std::atomic<bool>::is_always_lock_free);
};

// The request of a front end that never asks to stop.
inline const StopRequest& never_stopped() {
  static const StopRequest none;
  return none;
}

}  // namespace fenwyrd
