#include <unordered_map>

#include "scan/run_steps.hpp"

namespace fenwyrd {

namespace {

struct PrefilterKey {
  std::uint64_t size;
  std::int64_t seconds;  // 0 unless dates are compared
  friend bool operator==(const PrefilterKey&, const PrefilterKey&) = default;
};

struct PrefilterKeyHash {
  std::size_t operator()(const PrefilterKey& key) const {
    return std::hash<std::uint64_t>()(key.size) ^
           (std::hash<std::int64_t>()(key.seconds) * 0x9E3779B97F4A7C15ull);
  }
};

}  // namespace

CandidateGroups size_groups(const std::vector<std::filesystem::path>& filepaths, bool compare_dates,
                            RunReporter& reporter) {
  std::unordered_map<PrefilterKey, std::size_t, PrefilterKeyHash> group_of_key;
  CandidateGroups groups;
  const std::uint64_t total_files = filepaths.size();
  std::uint64_t position = 0;
  for (const auto& path : filepaths) {
    ++position;
    try {
      // The whole status is kept: step 4 refuses files that changed after this reading.
      const FileStatus status = read_status(path);
      if (status.size > 0) {
        // Integer division truncates toward zero, as the key's whole seconds must.
        const PrefilterKey key{status.size, compare_dates ? status.modified_ns / 1'000'000'000 : 0};
        const auto [found, added] = group_of_key.try_emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[found->second].push_back({path, status});
      }
    } catch (const FileSystemError&) {
      // a file that cannot be sized is left out without a message
    }
    reporter.update_progress(position, total_files);
  }
  std::erase_if(groups, [](const std::vector<Candidate>& group) { return group.size() < 2; });
  return groups;
}

}  // namespace fenwyrd
