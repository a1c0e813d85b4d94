/*
 * Limits how many reads are under way at once and tunes that limit from measured throughput. A
 * file's first read enters through start with its ticket, later pieces through enter, and each
 * entry is paired with a leave, which feeds the probe. Tickets, counters and probe state are
 * guarded by the mutex, which the underscored methods expect to be held; found works on atomics
 * alone.
 */
#include "scan/hash/read_gate.hpp"

#include <algorithm>

namespace fenwyrd {

// From zero, three misses count 8, 16, 24 and close the gate; eight cached files then bring it
// down to 16 and open it.
void ReadGate::found(bool cached) {
  int now = misses.load(std::memory_order_relaxed), next;
  do {
    next = cached ? std::max(0, now - 1) : std::min(MOST, now + MISS);
  } while (next != now && !misses.compare_exchange_weak(now, next, std::memory_order_relaxed));
  if ((next > CLOSED_ABOVE) != closed.load(std::memory_order_relaxed))
    closed.store(next > CLOSED_ABOVE, std::memory_order_relaxed);
}

void ReadGate::start(std::uint64_t ticket) {
  {
    std::unique_lock lock(mutex);
    turn.wait(lock, [&] { return in_flight < limit && ticket < oldest + limit; });
    _done(ticket);
    _enter();
  }
  turn.notify_all();
}

void ReadGate::skip(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex);
    _done(ticket);
  }
  turn.notify_all();
}

void ReadGate::enter() {
  std::unique_lock lock(mutex);
  turn.wait(lock, [&] { return in_flight < limit; });
  _enter();
}

void ReadGate::leave(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex);
    if (--in_flight == 0) probe_seconds += std::chrono::duration<double>(Clock::now() - busy_since).count();
    probe_bytes += bytes;
    _probe();
  }
  turn.notify_all();
}

void ReadGate::_enter() {
  if (in_flight++ == 0) busy_since = Clock::now();
}

void ReadGate::_raise_limit() {
  limit *= 2;
  if (limit > highest_limit.load(std::memory_order_relaxed))
    highest_limit.store(limit, std::memory_order_relaxed);
}

void ReadGate::_done(std::uint64_t ticket) {
  done.insert(ticket);
  // With oldest at 5 and tickets 6 and 7 already in the set, inserting 5 moves oldest to 8.
  while (!done.empty() && *done.begin() == oldest) {
    done.erase(done.begin());
    ++oldest;
  }
}

void ReadGate::_probe() {
  double seconds = probe_seconds;
  if (in_flight > 0) seconds += std::chrono::duration<double>(Clock::now() - busy_since).count();
  if (probe_bytes < PROBE_BYTES || seconds < PROBE_SECONDS) return;
  const double rate = static_cast<double>(probe_bytes) / seconds;
  // If 16 reads gave 100 MB/s, 32 must give more than 115 to be kept and doubled again; at 110 the
  // limit returns to 16.
  if (!probing) {
    if (++windows_since_probe >= RETRY_WINDOWS && limit < MAX_LIMIT) {
      probing = true;
      best_rate = rate;
      _raise_limit();
    }
  } else if (rate > best_rate * BETTER && limit < MAX_LIMIT) {
    best_rate = rate;
    _raise_limit();
  } else {
    // No gain from the last doubling: back to the number that did as well.
    if (rate <= best_rate * BETTER && limit > FIRST_LIMIT) limit /= 2;
    probing = false;
    windows_since_probe = 0;
  }
  probe_bytes = 0;
  probe_seconds = 0;
  // The open interval was counted in this window, so the next one starts from now.
  if (in_flight > 0) busy_since = Clock::now();
}

}  // namespace fenwyrd
