/*
 * Spreads chunks over a pool of workers while the calling thread consumes the results in order.
 * Workers take chunk numbers from one counter, run the work unlocked, then mark the chunk done;
 * the caller waits for each chunk in turn and raises the consumed count, which lets workers move
 * on. One mutex guards the counters, the done marks, the failures and the stop flag. With a single
 * thread or chunk, work and consume simply alternate.
 */
#include "scan/ordered_chunks.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace fenwyrd {

unsigned default_thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void run_in_ordered_chunks(std::size_t count, std::size_t chunk_size, unsigned threads, std::size_t ahead,
                           const std::function<void(std::size_t, std::size_t)>& work,
                           const std::function<void(std::size_t, std::size_t)>& consume) {
  std::vector<std::size_t> chunk_ends;
  chunk_ends.reserve((count + chunk_size - 1) / chunk_size);
  // Count 10 in chunks of 4 gives the ends 4, 8 and 10; count 0 gives none. chunk_size must not be
  // 0.
  for (std::size_t end = chunk_size; end - chunk_size < count; end += chunk_size)
    chunk_ends.push_back(std::min(count, end));
  run_in_ordered_chunks(chunk_ends, threads, ahead, work, consume);
}

void run_in_ordered_chunks(const std::vector<std::size_t>& chunk_ends, unsigned threads, std::size_t ahead,
                           const std::function<void(std::size_t, std::size_t)>& work,
                           const std::function<void(std::size_t, std::size_t)>& consume) {
  const std::size_t chunk_count = chunk_ends.size();
  const auto chunk_begin = [&](std::size_t chunk) { return chunk == 0 ? 0 : chunk_ends[chunk - 1]; };
  const auto chunk_end = [&](std::size_t chunk) { return chunk_ends[chunk]; };
  const auto one_by_one = [&] {
    for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
      work(chunk_begin(chunk), chunk_end(chunk));
      consume(chunk_begin(chunk), chunk_end(chunk));
    }
  };
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunk_count));
  if (threads <= 1) return one_by_one();

  std::mutex mutex;
  std::condition_variable chunk_done, room_made;
  std::vector<char> done(chunk_count, 0);
  std::vector<std::exception_ptr> failures(chunk_count);
  std::size_t next_chunk = 0, consumed = 0;
  bool stopping = false;

  const auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // With ahead 2 and nothing consumed, chunks 0 and 1 may start and chunk 2 waits until chunk
      // 0 is consumed. ahead must be at least 1, or no chunk could start.
      room_made.wait(lock,
                     [&] { return stopping || next_chunk >= chunk_count || next_chunk < consumed + ahead; });
      if (stopping || next_chunk >= chunk_count) return;
      const std::size_t chunk = next_chunk++;
      lock.unlock();
      std::exception_ptr failure;
      try {
        work(chunk_begin(chunk), chunk_end(chunk));
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept for the
        // caller.
        failure = std::current_exception();
      }
      lock.lock();
      failures[chunk] = failure;
      done[chunk] = 1;
      // The caller waits only for this chunk; one finished early needs no signal, as its done mark
      // is seen before any wait.
      if (chunk == consumed) chunk_done.notify_one();
    }
  };

  std::vector<std::thread> pool;
  const auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    room_made.notify_all();
    for (auto& thread : pool) thread.join();
  };
  // The system may refuse threads (a limit of processes, of address space): the work goes on with
  // those it gave, and with none on this thread alone.
  try {
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::exception&) {
    // With an empty pool no chunk has been started, so beginning again from the first repeats
    // nothing.
    if (pool.empty()) return one_by_one();
  }
  try {
    for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
      {
        std::unique_lock lock(mutex);
        chunk_done.wait(lock, [&] { return done[chunk] != 0; });
        if (failures[chunk]) std::rethrow_exception(failures[chunk]);
      }
      // Called without the lock, so workers go on meanwhile.
      consume(chunk_begin(chunk), chunk_end(chunk));
      {
        std::lock_guard lock(mutex);
        consumed = chunk + 1;
      }
      // One chunk consumed makes room for one more.
      room_made.notify_one();
    }
  } catch (...) {
    // The workers use this function's locals and must be joined before the exception leaves it.
    // Chunks already begun are finished, new ones are not taken.
    stop();
    throw;
  }
  stop();
}

}  // namespace fenwyrd
