#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "scan/hash/digest_groups.hpp"

#include "scan/hash/hashing_scheduler.hpp"
#include "scan/hash/time_left.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/step_names.hpp"

namespace fenwyrd {

namespace {

// A digest shared by several candidates, found after hashing, or the paths of one file unread.
struct SharedDigest {
  std::size_t first;  // position of its first file, which orders the groups
  std::vector<std::size_t> positions;
  Digest digest;
  bool digest_known = true;
};

using Outcome = CandidateHashing::Outcome;

// Equal content needs equal size, so digests are compared only among candidates of one size:
// a class of step 2's groups, which in strict date mode may be several.
struct SizeClasses {
  std::vector<std::size_t> class_of_group;
  std::vector<std::vector<std::size_t>> groups;  // of each class, rising
  std::vector<std::size_t> files;                // in each class

  explicit SizeClasses(const CandidateGroups& candidates) {
    std::unordered_map<std::uint64_t, std::size_t> class_of_size;
    std::size_t begin = 0;
    for (std::size_t group = 0; group < candidates.group_ends.size(); ++group) {
      const std::size_t end = candidates.group_ends[group];
      const auto [found, added] =
          class_of_size.try_emplace(candidates.members[begin].status.size, groups.size());
      if (added) {
        groups.emplace_back();
        files.push_back(0);
      }
      class_of_group.push_back(found->second);
      groups[found->second].push_back(group);
      files[found->second] += end - begin;
      begin = end;
    }
  }
  bool ends_class(std::size_t group) const { return groups[class_of_group[group]].back() == group; }
};

// The shared digests among one class's candidates, and its paths of one file left unread.
void add_class_digests(const CandidateGroups& candidates, const std::vector<std::size_t>& class_groups,
                       const std::vector<Outcome>& outcomes, const CandidateHashing& hashing,
                       std::vector<SharedDigest>& shared) {
  std::vector<std::size_t> positions;
  // Paths of one file that no other content could match are a group by themselves.
  std::unordered_map<std::size_t, std::size_t> group_of_file;
  std::vector<SharedDigest> files;
  for (const std::size_t group : class_groups) {
    const std::size_t end = candidates.group_ends[group];
    for (std::size_t position = group == 0 ? 0 : candidates.group_ends[group - 1]; position < end;
         ++position) {
      if (outcomes[position] == Outcome::digest) positions.push_back(position);
      if (outcomes[position] != Outcome::one_file) continue;
      const auto [found, added] = group_of_file.try_emplace(hashing.file_of(position), files.size());
      if (added) files.push_back({position, {}, {}, false});
      files[found->second].positions.push_back(position);
    }
  }
  for (auto& file : files)
    if (file.positions.size() > 1) shared.push_back(std::move(file));
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return hashing.digest(a) != hashing.digest(b) ? hashing.digest(a) < hashing.digest(b) : a < b;
  });
  for (std::size_t run = 0; run < positions.size();) {
    std::size_t run_end = run + 1;
    while (run_end < positions.size() && hashing.digest(positions[run_end]) == hashing.digest(positions[run]))
      ++run_end;
    if (run_end - run > 1) {
      shared.push_back({positions[run],
                        {positions.begin() + static_cast<std::ptrdiff_t>(run),
                         positions.begin() + static_cast<std::ptrdiff_t>(run_end)},
                        hashing.digest(positions[run])});
    }
    run = run_end;
  }
}

// Digests in the order each was first produced, as one pass over the candidates meets them.
void sort_by_first(std::vector<SharedDigest>& shared) {
  std::sort(shared.begin(), shared.end(),
            [](const SharedDigest& a, const SharedDigest& b) { return a.first < b.first; });
}

DigestGroup spelled_out(const CandidateGroups& candidates, SharedDigest& shared) {
  DigestGroup group{shared.digest, {}, shared.digest_known};
  group.files.reserve(shared.positions.size());
  for (const std::size_t position : shared.positions) group.files.push_back(candidates.candidate(position));
  std::vector<std::size_t>().swap(shared.positions);
  return group;
}

// Groups spelled out while step 3 still ran, for step 4 to begin on; they stay in place until
// the replacements ahead are settled, however step 3 ends.
struct EarlyGroups {
  std::deque<std::pair<std::size_t, DigestGroup>> groups;  // with the position of the first file
  GroupsAhead* ahead = nullptr;
  ~EarlyGroups() {
    if (ahead != nullptr) ahead->settle();
  }
};

// The time left, refreshed on a thread of its own, so that it moves while the consumer waits for
// a large file: the candidates' bytes taken in order, or the bytes the threads have read if more
// (large files read side by side end late in order, files the cache knows end early unread).
// Cleared however the step ends; without a thread, no estimate.
class ReadingEstimate {
 public:
  ReadingEstimate(const CandidateGroups& candidates, const CandidateHashing& hashing, RunReporter& reporter)
      : candidates_(candidates), hashing_(hashing), reporter_(reporter) {
    std::uint64_t total = 0;
    for (const auto& member : candidates.members) total += member.status.size;
    try {
      ticker_ = std::thread([this, total] { _tick(total); });
    } catch (const std::system_error&) {
    }
  }
  ~ReadingEstimate() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (shown_) reporter_.update_time_left(std::nullopt);
  }
  ReadingEstimate(const ReadingEstimate&) = delete;
  ReadingEstimate& operator=(const ReadingEstimate&) = delete;

  void taken(std::size_t position) {
    taken_bytes_.fetch_add(candidates_.members[position].status.size, std::memory_order_relaxed);
  }

 private:
  void _tick(std::uint64_t total) {
    TimeLeft time_left(total, ReadingClock::now());
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, TimeLeft::REFRESH, [this] { return stopping_; })) {
      const std::uint64_t done =
          std::max(taken_bytes_.load(std::memory_order_relaxed), hashing_.bytes_read());
      if (const auto left = time_left.update(done, ReadingClock::now())) {
        reporter_.update_time_left(left);
        shown_ = true;
      }
    }
  }

  const CandidateGroups& candidates_;
  const CandidateHashing& hashing_;
  RunReporter& reporter_;
  std::atomic<std::uint64_t> taken_bytes_{0};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool shown_ = false;  // the ticker's, read once it has been joined
  std::thread ticker_;
};

// Longest-first assignment of whole files to threads: the bytes the busiest thread hashes.
std::uint64_t busiest_thread_bytes(std::vector<std::uint64_t> sizes, unsigned threads) {
  std::sort(sizes.rbegin(), sizes.rend());
  std::vector<std::uint64_t> load(threads, 0);
  for (const std::uint64_t size : sizes) *std::min_element(load.begin(), load.end()) += size;
  return *std::max_element(load.begin(), load.end());
}

}  // namespace

// Each file is hashed whole by one thread. When a few files are all there is, threads beyond
// what divides them evenly only wait for the last ones: 32 equal files end as late on 11 threads
// as on 15. Fewer threads then, which leaves the others' cores and memory bandwidth free.
unsigned hashing_thread_count(const CandidateGroups& candidates) {
  unsigned threads = default_thread_count();
  if (candidates.candidate_count() >= 8 * static_cast<std::size_t>(threads)) return threads;
  std::vector<std::uint64_t> sizes;
  for (const auto& member : candidates.members) sizes.push_back(member.status.size);
  // Within a hundredth: files of nearly one size count as equal.
  const std::uint64_t enough = busiest_thread_bytes(sizes, threads) / 100 * 101;
  while (threads > 1 && busiest_thread_bytes(sizes, threads - 1) <= enough) --threads;
  return threads;
}

DigestGroups digest_groups(const CandidateGroups& potential_duplicates, bool show_hash_p,
                           RunReporter& reporter, unsigned hashing_threads, bool every_digest,
                           GroupsAhead* ahead, DigestCache* cache, bool same_blocks_one_file) {
  const std::uint64_t candidate_count = potential_duplicates.candidate_count();
  reporter.log(std::string(DIGEST_GROUPS_STEP.header_line));
  reporter.update_progress(0, candidate_count);

  const SizeClasses classes(potential_duplicates);
  std::vector<char> class_spelled_out(classes.groups.size(), 0);
  EarlyGroups early;
  early.ahead = ahead;
  std::vector<SharedDigest> shared;
  {
    // Whatever order the pool finishes in, the outcomes are taken here in candidate order, so the
    // log and the progress calls are those of hashing one file after another.
    CandidateHashing hashing(
        potential_duplicates,
        hashing_threads == 0 ? hashing_thread_count(potential_duplicates) : hashing_threads, every_digest,
        cache, same_blocks_one_file);
    std::vector<Outcome> outcomes(candidate_count, Outcome::failed);
    std::uint64_t processed_count = 0;
    ReadingEstimate estimate(potential_duplicates, hashing, reporter);
    const std::string count_suffix = "/" + std::to_string(candidate_count);
    std::size_t group = 0;
    const StopRequest& stop = reporter.stop_request();
    bool stopped = false;
    for (std::size_t position = 0; position < candidate_count; ++position) {
      // Stopped, only the groups handed ahead are left, for step 4 to tell what was done with them.
      if (stop.requested()) {
        stopped = true;
        break;
      }
      // A file set apart by its edge key has a digest no other candidate has: a group of its own.
      outcomes[position] = hashing.wait_for(position);
      if (outcomes[position] == Outcome::failed) reporter.log(hashing.error_line(position));
      hashing.release(position);
      ++processed_count;
      reporter.update_progress(processed_count, candidate_count);
      estimate.taken(position);
      if (show_hash_p)
        reporter.log_progress("正在計算雜湊值: " + std::to_string(processed_count) + count_suffix);
      if (position + 1 < potential_duplicates.group_ends[group]) continue;
      // No later candidate can join the groups of a class whose last candidate this was.
      const std::size_t size_class = classes.class_of_group[group];
      if (ahead != nullptr && classes.ends_class(group) && ahead->has_room_for(classes.files[size_class])) {
        std::vector<SharedDigest> settled;
        add_class_digests(potential_duplicates, classes.groups[size_class], outcomes, hashing, settled);
        sort_by_first(settled);
        for (SharedDigest& digest : settled) {
          early.groups.emplace_back(digest.first, spelled_out(potential_duplicates, digest));
          ahead->add(early.groups.back().second);
        }
        class_spelled_out[size_class] = 1;
      }
      ++group;
    }
    if (show_hash_p && !stopped)
      reporter.log("雜湊值計算完成: " + std::to_string(processed_count) + count_suffix);
    for (std::size_t size_class = 0; size_class < classes.groups.size() && !stopped; ++size_class)
      if (!class_spelled_out[size_class])
        add_class_digests(potential_duplicates, classes.groups[size_class], outcomes, hashing, shared);
    sort_by_first(shared);
  }
  if (ahead != nullptr) ahead->settle();

  // The pool's memory is given back before the other groups' paths are spelled out.
  std::sort(early.groups.begin(), early.groups.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  DigestGroups hashes;
  hashes.reserve(shared.size() + early.groups.size());
  auto next_early = early.groups.begin();
  for (auto& digest : shared) {
    for (; next_early != early.groups.end() && next_early->first < digest.first; ++next_early)
      hashes.push_back(std::move(next_early->second));
    hashes.push_back(spelled_out(potential_duplicates, digest));
  }
  for (; next_early != early.groups.end(); ++next_early) hashes.push_back(std::move(next_early->second));
  return hashes;
}

}  // namespace fenwyrd
