#pragma once

// Step 3's read gate: how many uncached reads at once reach a disk that pays for seeks, and one
// task's turn at it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace fenwyrd {

// Lets a few uncached reads at a time reach a disk that pays for seeks, in about the order their
// tickets were handed out: a read may start once fewer than the limit are under way and its
// ticket is within the limit of the oldest one not yet started, so that a thread the system
// has put aside holds up no one. How many at once is probed: more while the rate rises.
struct ReadGate {
  // Virtual and array disks that call themselves rotational serve 32 to 64 reads at once at
  // twice the rate of 16, and a run of a second or two has no time to probe its way up from few.
  static constexpr unsigned FIRST_LIMIT = 16, MAX_LIMIT = 64;
  static constexpr std::uint64_t PROBE_BYTES = 16 << 20;
  static constexpr double PROBE_SECONDS = 0.1, BETTER = 1.15;
  // A rate measured over a few files is noisy, and the files change: a probe that ended too low
  // is tried again after this many windows.
  static constexpr unsigned RETRY_WINDOWS = 4;
  using Clock = std::chrono::steady_clock;

  // Reads pass freely while the files they find are in the memory cache: a run over files read
  // a moment ago pays nothing for the gate. Files found outside it close the gate once they are
  // more than a few among the last ones; a page dropped from the cache here and there does not.
  static constexpr int MISS = 8, CLOSED_ABOVE = 16, MOST = 64;
  std::atomic<bool> closed{false};
  std::atomic<int> misses{0};  // up by MISS for each file outside the cache, down by one for each inside

  void found(bool cached);

  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;  // handed out under the scheduler's lock
  std::uint64_t oldest = 0;       // the oldest ticket not yet started or passed by
  std::set<std::uint64_t> done;   // tickets after it that are
  unsigned in_flight = 0, limit = FIRST_LIMIT;
  std::atomic<unsigned> highest_limit{FIRST_LIMIT};  // read without the lock
  bool probing = true;
  unsigned windows_since_probe = 0;
  double best_rate = 0;
  std::uint64_t probe_bytes = 0;
  double probe_seconds = 0;  // time with reads in flight
  Clock::time_point busy_since;

  void start(std::uint64_t ticket);
  void skip(std::uint64_t ticket);
  // The next piece of a file that already had its turn.
  void enter();
  void leave(std::uint64_t bytes);

  class Turn;

 private:
  void _enter();
  void _raise_limit();
  void _done(std::uint64_t ticket);
  void _probe();
};

// One task's place at its disk's gate: started at most once, passed on every path.
class ReadGate::Turn {
 public:
  Turn(ReadGate* gate, std::uint64_t ticket) : gate_(gate), ticket_(ticket) {}
  ~Turn() {
    if (gate_ == nullptr) return;
    if (inside_) gate_->leave(0);
    if (!started_) gate_->skip(ticket_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // The file is in the memory cache: reading it takes no turn.
  void pass_by() {
    if (gate_ != nullptr && !started_) gate_->skip(ticket_);
    gate_ = nullptr;
  }
  void enter() {
    if (gate_ == nullptr) return;
    if (started_) {
      gate_->enter();
    } else {
      gate_->start(ticket_);
      started_ = true;
    }
    inside_ = true;
  }
  void leave(std::uint64_t bytes) {
    if (gate_ == nullptr || !inside_) return;
    inside_ = false;
    gate_->leave(bytes);
  }

 private:
  ReadGate* gate_;
  std::uint64_t ticket_;
  bool started_ = false, inside_ = false;
};

}  // namespace fenwyrd
