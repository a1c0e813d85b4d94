#include <unordered_map>

#include "scan/content_hash.hpp"
#include "scan/path_text.hpp"
#include "scan/run_steps.hpp"

namespace fenwyrd {

namespace {

// One file's digest, or the line that reports why it has none.
struct HashOutcome {
  std::string digest;
  std::string error_line;
};

HashOutcome hash_candidate(const Candidate& candidate) {
  try {
    return {calculate_hash(candidate.path), {}};
  } catch (const std::exception& error) {
    return {{}, "錯誤：無法計算雜湊值 " + path_display_text(candidate.path) + ": " + error.what()};
  }
}

}  // namespace

DigestGroups digest_groups(const CandidateGroups& potential_duplicates, bool show_hash_p,
                           RunReporter& reporter) {
  std::uint64_t candidate_count = 0;
  for (const auto& group : potential_duplicates) candidate_count += group.size();

  reporter.log("\n步驟 3/4: 計算潛在重複檔案的雜湊值...");
  reporter.update_progress(0, candidate_count);

  DigestGroups hashes;
  std::unordered_map<std::string, std::size_t> group_of_digest;
  std::uint64_t processed_count = 0;
  const std::string count_suffix = "/" + std::to_string(candidate_count);
  for (const auto& group : potential_duplicates) {
    for (const auto& candidate : group) {
      const HashOutcome outcome = hash_candidate(candidate);
      if (outcome.error_line.empty()) {
        const auto [found, added] = group_of_digest.try_emplace(outcome.digest, hashes.size());
        if (added) hashes.push_back({outcome.digest, {}});
        hashes[found->second].files.push_back(candidate);
      } else {
        reporter.log(outcome.error_line);
      }
      ++processed_count;
      reporter.update_progress(processed_count, candidate_count);
      if (show_hash_p)
        reporter.log_progress("正在計算雜湊值: " + std::to_string(processed_count) + count_suffix);
    }
  }
  if (show_hash_p) reporter.log("雜湊值計算完成: " + std::to_string(processed_count) + count_suffix);
  return hashes;
}

}  // namespace fenwyrd
