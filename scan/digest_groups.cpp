#include <algorithm>
#include <unordered_map>

#include "scan/candidate_hashing.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/run_steps.hpp"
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

// Equal content needs equal size, so digests are compared only among candidates of one size.
std::vector<std::vector<std::size_t>> positions_by_size(const CandidateGroups& candidates,
                                                        const std::vector<Outcome>& outcomes) {
  std::unordered_map<std::uint64_t, std::size_t> class_of_size;
  std::vector<std::vector<std::size_t>> classes;
  for (std::size_t position = 0; position < candidates.candidate_count(); ++position) {
    if (outcomes[position] != Outcome::digest) continue;
    const auto [found, added] =
        class_of_size.try_emplace(candidates.members[position].status.size, classes.size());
    if (added) classes.emplace_back();
    classes[found->second].push_back(position);
  }
  return classes;
}

// Paths of one file that no other content could match are a group by themselves.
void add_unread_files(const std::vector<Outcome>& outcomes, const CandidateHashing& hashing,
                      std::vector<SharedDigest>& shared) {
  std::unordered_map<std::size_t, std::size_t> group_of_file;
  std::vector<SharedDigest> files;
  for (std::size_t position = 0; position < outcomes.size(); ++position) {
    if (outcomes[position] != Outcome::one_file) continue;
    const auto [found, added] = group_of_file.try_emplace(hashing.file_of(position), files.size());
    if (added) files.push_back({position, {}, {}, false});
    files[found->second].positions.push_back(position);
  }
  for (auto& file : files)
    if (file.positions.size() > 1) shared.push_back(std::move(file));
}

std::vector<SharedDigest> shared_digests(const CandidateGroups& candidates,
                                         const std::vector<Outcome>& outcomes,
                                         const CandidateHashing& hashing) {
  std::vector<SharedDigest> shared;
  add_unread_files(outcomes, hashing, shared);
  for (auto& positions : positions_by_size(candidates, outcomes)) {
    std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
      return hashing.digest(a) != hashing.digest(b) ? hashing.digest(a) < hashing.digest(b) : a < b;
    });
    for (std::size_t run = 0; run < positions.size();) {
      std::size_t run_end = run + 1;
      while (run_end < positions.size() &&
             hashing.digest(positions[run_end]) == hashing.digest(positions[run]))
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
  std::sort(shared.begin(), shared.end(),
            [](const SharedDigest& a, const SharedDigest& b) { return a.first < b.first; });
  return shared;
}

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
                           RunReporter& reporter, unsigned hashing_threads, bool every_digest) {
  const std::uint64_t candidate_count = potential_duplicates.candidate_count();
  reporter.log(std::string(DIGEST_GROUPS_STEP.header_line));
  reporter.update_progress(0, candidate_count);

  std::vector<SharedDigest> shared;
  {
    // Whatever order the pool finishes in, the outcomes are taken here in candidate order, so the
    // log and the progress calls are those of hashing one file after another.
    CandidateHashing hashing(
        potential_duplicates,
        hashing_threads == 0 ? hashing_thread_count(potential_duplicates) : hashing_threads, every_digest);
    std::vector<Outcome> outcomes(candidate_count, Outcome::failed);
    std::uint64_t processed_count = 0;
    const std::string count_suffix = "/" + std::to_string(candidate_count);
    for (std::size_t position = 0; position < candidate_count; ++position) {
      // A file set apart by its edge key has a digest no other candidate has: a group of its own.
      outcomes[position] = hashing.wait_for(position);
      if (outcomes[position] == Outcome::failed) reporter.log(hashing.error_line(position));
      hashing.release(position);
      ++processed_count;
      reporter.update_progress(processed_count, candidate_count);
      if (show_hash_p)
        reporter.log_progress("正在計算雜湊值: " + std::to_string(processed_count) + count_suffix);
    }
    if (show_hash_p) reporter.log("雜湊值計算完成: " + std::to_string(processed_count) + count_suffix);
    shared = shared_digests(potential_duplicates, outcomes, hashing);
  }

  // The pool's memory is given back before the groups' paths are spelled out.
  DigestGroups hashes;
  hashes.reserve(shared.size());
  for (auto& group : shared) {
    hashes.push_back({group.digest, {}, group.digest_known});
    hashes.back().files.reserve(group.positions.size());
    for (const std::size_t position : group.positions)
      hashes.back().files.push_back(potential_duplicates.candidate(position));
    std::vector<std::size_t>().swap(group.positions);
  }
  return hashes;
}

}  // namespace fenwyrd
