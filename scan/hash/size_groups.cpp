#include <new>
#include <optional>
#include <unordered_map>

#include "scan/hash/size_groups.hpp"
#include "scan/ordered_chunks.hpp"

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

constexpr std::size_t FILES_PER_CHUNK = 512;

// The statuses of one chunk of the list; a file that cannot be sized has none. The files of a
// folder follow each other in the list, so the folder is opened once for all of them.
void read_statuses(const FileList& filepaths, std::size_t begin, std::size_t end,
                   std::vector<std::optional<FileStatus>>& statuses) {
  std::optional<OpenFolder> folder;
  std::size_t open_index = SIZE_MAX;
  for (std::size_t i = begin; i < end; ++i) {
    auto& status = statuses[i - begin];
    status.reset();
    try {
      const std::size_t folder_index = filepaths.folder_index(i);
      if (folder_index != open_index) {
        folder.reset();
        open_index = folder_index;
        try {
          folder.emplace(filepaths.folder(folder_index));
        } catch (const FileSystemError&) {
          // the names are still tried one by one below
        }
      }
      status = folder ? folder->entry_status(filepaths.name(i), true) : read_status(filepaths.path(i));
    } catch (const FileSystemError&) {
      // a file that cannot be sized is left out without a message
    }
  }
}

}  // namespace

CandidateGroups size_groups(const FileList& filepaths, bool compare_dates, RunReporter& reporter) {
  const StopRequest& stop = reporter.stop_request();
  constexpr std::uint32_t NO_GROUP = UINT32_MAX;
  std::unordered_map<PrefilterKey, std::uint32_t, PrefilterKeyHash> group_of_key;
  // Per file: its group and its status; the groups are laid out once every size is known.
  std::vector<std::uint32_t> group_of_file(filepaths.size(), NO_GROUP);
  std::vector<FileStatus> status_of_file(filepaths.size());
  std::vector<std::size_t> group_sizes;
  const std::uint64_t total_files = filepaths.size();
  const unsigned threads = default_thread_count();
  // One buffer per chunk that may be in flight: workers fill them, this thread groups in order.
  // Where memory is short (a limit of address space), one chunk ahead is enough to go on.
  std::size_t ahead = 4 * static_cast<std::size_t>(threads);
  std::vector<std::vector<std::optional<FileStatus>>> buffers;
  try {
    buffers.assign(ahead + 1, std::vector<std::optional<FileStatus>>(FILES_PER_CHUNK));
  } catch (const std::bad_alloc&) {
    ahead = 1;
    buffers.assign(ahead + 1, std::vector<std::optional<FileStatus>>(FILES_PER_CHUNK));
  }
  const auto buffer_of = [&](std::size_t begin) -> auto& {
    return buffers[(begin / FILES_PER_CHUNK) % buffers.size()];
  };

  run_in_ordered_chunks(
      filepaths.size(), FILES_PER_CHUNK, threads, ahead,
      [&](std::size_t begin, std::size_t end) {
        if (!stop.requested()) read_statuses(filepaths, begin, end, buffer_of(begin));
      },
      [&](std::size_t begin, std::size_t end) {
        const auto& statuses = buffer_of(begin);
        for (std::size_t i = begin; i < end; ++i) {
          // The chunks after a stop are passed over unread.
          if (stop.requested()) return;
          // The whole status is kept: step 4 refuses files that changed after this reading.
          const auto& status = statuses[i - begin];
          if (status && status->size > 0) {
            const PrefilterKey key{status->size, compare_dates ? status->modified_whole_seconds() : 0};
            const auto [found, added] =
                group_of_key.try_emplace(key, static_cast<std::uint32_t>(group_sizes.size()));
            if (added) group_sizes.push_back(0);
            ++group_sizes[found->second];
            group_of_file[i] = found->second;
            status_of_file[i] = *status;
          }
          reporter.update_progress(i + 1, total_files);
        }
      });
  decltype(group_of_key)().swap(group_of_key);

  // Groups of two or more, in the order their keys were first met, each in list order.
  CandidateGroups potential_duplicates;
  potential_duplicates.files = &filepaths;
  std::vector<std::size_t> next_place(group_sizes.size(), SIZE_MAX);
  std::size_t candidate_count = 0;
  for (std::size_t group = 0; group < group_sizes.size(); ++group) {
    if (group_sizes[group] < 2) continue;
    next_place[group] = candidate_count;
    candidate_count += group_sizes[group];
    potential_duplicates.group_ends.push_back(candidate_count);
  }
  potential_duplicates.members.resize(candidate_count);
  for (std::size_t i = 0; i < filepaths.size(); ++i) {
    const std::uint32_t group = group_of_file[i];
    if (group == NO_GROUP || next_place[group] == SIZE_MAX) continue;
    potential_duplicates.members[next_place[group]++] = {i, status_of_file[i]};
  }
  return potential_duplicates;
}

}  // namespace fenwyrd
