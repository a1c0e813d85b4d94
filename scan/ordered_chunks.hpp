#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace fenwyrd {

// Runs work(begin, end) over [0, count) in chunks on several threads and hands each finished
// chunk to consume(begin, end) on the calling thread, in order, so that what the caller reports
// comes out as in one pass from start to end. Work never runs more than `ahead` chunks beyond
// the chunk being consumed. A failure escaping work is raised again from the chunk's turn.
void run_in_ordered_chunks(std::size_t count, std::size_t chunk_size, unsigned threads, std::size_t ahead,
                           const std::function<void(std::size_t, std::size_t)>& work,
                           const std::function<void(std::size_t, std::size_t)>& consume);

// The same over chunks of any length: chunk i ends (exclusive) at chunk_ends[i], in rising order.
void run_in_ordered_chunks(const std::vector<std::size_t>& chunk_ends, unsigned threads, std::size_t ahead,
                           const std::function<void(std::size_t, std::size_t)>& work,
                           const std::function<void(std::size_t, std::size_t)>& consume);

// Threads to use when the caller leaves the choice: one per core.
unsigned default_thread_count();

}  // namespace fenwyrd
