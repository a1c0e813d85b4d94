#include "scan/replace/deferred_release.hpp"

#include <exception>

#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// Enough to overlap the trims of a disk's queue, and far below any limit of open files; with
// no reading beside them, more trims in flight still shorten step 4 (bench/README.md).
constexpr unsigned CLOSING_THREADS_BESIDE_READING = 8;
constexpr unsigned CLOSING_THREADS_ALONE = 32;
constexpr std::size_t MOST_HELD = 256;

}  // namespace

DeferredRelease::DeferredRelease(Pace pace) {
  // Nothing is ever held where nothing can be: no threads wait to close it.
  if (!can_hold_open()) return;
  const unsigned closing_threads =
      pace == Pace::alone ? CLOSING_THREADS_ALONE : CLOSING_THREADS_BESIDE_READING;
  // Threads the system refuses are done without: with none at all, release closes at once.
  try {
    threads_.reserve(closing_threads);
    for (unsigned t = 0; t < closing_threads; ++t) threads_.emplace_back([this] { _close_held(); });
  } catch (const std::exception&) {
  }
}

DeferredRelease::~DeferredRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  to_close_added_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::intptr_t DeferredRelease::hold(const std::filesystem::path& path) {
  if (!can_hold_open()) return -1;
  {
    std::unique_lock lock(mutex_);
    room_made_.wait(lock, [&] { return held_ < MOST_HELD; });
    ++held_;
  }
  const std::intptr_t handle = hold_open(path);
  if (handle < 0) {
    {
      std::lock_guard lock(mutex_);
      --held_;
    }
    room_made_.notify_one();
    return -1;
  }
  return handle;
}

void DeferredRelease::release(std::intptr_t handle) {
  if (handle < 0) return;
  if (threads_.empty()) {
    close_held(handle);
    {
      std::lock_guard lock(mutex_);
      --held_;
    }
    room_made_.notify_one();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    to_close_.push_back(handle);
  }
  to_close_added_.notify_one();
}

void DeferredRelease::_close_held() {
  std::unique_lock lock(mutex_);
  for (;;) {
    to_close_added_.wait(lock, [&] { return stopping_ || !to_close_.empty(); });
    if (to_close_.empty()) return;  // stopping, and nothing left
    const std::intptr_t handle = to_close_.front();
    to_close_.pop_front();
    lock.unlock();
    close_held(handle);
    lock.lock();
    // Each close frees one place, for one waiting holder.
    --held_;
    room_made_.notify_one();
  }
}

}  // namespace fenwyrd
