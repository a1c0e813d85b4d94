#pragma once

// std::atomic::wait and notify_all, but on Windows through WaitOnAddress: the libstdc++ of
// mingw-w64 (GCC 12) falls back to a condition-variable pool there that loses wake-ups.

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fenwyrd {

// Returns once value no longer holds old (or spuriously; callers re-check).
inline void wait_while_equal(std::atomic<std::uint32_t>& value, std::uint32_t old) {
#ifdef _WIN32
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  if (value.load(std::memory_order_acquire) == old)
    ::WaitOnAddress(reinterpret_cast<volatile void*>(&value), &old, sizeof old, INFINITE);
#else
  value.wait(old, std::memory_order_acquire);
#endif
}

inline void notify_all_waiters(std::atomic<std::uint32_t>& value) {
#ifdef _WIN32
  ::WakeByAddressAll(reinterpret_cast<void*>(&value));
#else
  value.notify_all();
#endif
}

}  // namespace fenwyrd
