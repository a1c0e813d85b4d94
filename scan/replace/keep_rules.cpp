/*
 * Chooses which file of each group of duplicates is kept and moves it to the group's front, where
 * the replacing step looks for it. A file's preferred-folder rank decides first, and the keep rule
 * settles equal ranks. Both are asked as one strict comparison of a later file against the best so
 * far, so a tie leaves the earlier file in place. Only the order within a group changes.
 */
#include "scan/replace/keep_rules.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.hpp"

namespace fenwyrd {

namespace {

// Characters, not bytes or UTF-16 units: a name in Chinese is not longer than one in Latin
// letters for being stored in more units.
template <typename Unit>
std::size_t character_count(const std::basic_string<Unit>& native) {
  // UTF-8 continuation bytes and low surrogates add nothing, so a two-byte C3 A9 counts once, as
  // does a surrogate pair.
  return static_cast<std::size_t>(std::count_if(native.begin(), native.end(), [](Unit unit) {
    if constexpr (sizeof(Unit) == 1)
      return (static_cast<unsigned char>(unit) & 0xC0) != 0x80;
    else
      return unit < 0xDC00 || unit > 0xDFFF;
  }));
}

// Whole components are compared, not text: "/a/b" holds "/a/b/c" but neither "/a/bc" nor "/a/b"
// itself.
bool is_under(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto folder_part = folder.begin();
  auto file_part = file.begin();
  for (; folder_part != folder.end(); ++folder_part, ++file_part) {
    if (folder_part->empty()) continue;  // the empty last component of "/a/b/"
    if (file_part == file.end() || *file_part != *folder_part) return false;
  }
  return file_part != file.end();
}

bool earlier(const FileStatus& a, const FileStatus& b) {
  return a.modified_seconds != b.modified_seconds ? a.modified_seconds < b.modified_seconds
                                                  : a.modified_nanoseconds < b.modified_nanoseconds;
}

struct RankedFile {
  std::filesystem::path path;
  FileStatus status;
};

}  // namespace

std::size_t preference_rank(const std::filesystem::path& file, const KeepRules& rules) {
  for (std::size_t rank = 0; rank < rules.prefer.size(); ++rank)
    if (is_under(file, rules.prefer[rank])) return rank;
  return rules.prefer.size();
}

// Must stay false on a tie, or a later file would displace an equal earlier one. With two
// preferred folders, a file in neither ranks 2 and loses to ranks 0 and 1 whatever its time or
// length.
bool keeps_before(const std::filesystem::path& a, const FileStatus& a_status, const std::filesystem::path& b,
                  const FileStatus& b_status, const KeepRules& rules) {
  if (!rules.prefer.empty()) {
    const std::size_t a_rank = preference_rank(a, rules);
    const std::size_t b_rank = preference_rank(b, rules);
    if (a_rank != b_rank) return a_rank < b_rank;
  }
  switch (rules.keep) {
    case KeepRule::first:
      return false;
    case KeepRule::oldest:
      return earlier(a_status, b_status);
    case KeepRule::newest:
      return earlier(b_status, a_status);
    case KeepRule::shortest_path:
      return character_count(a.native()) < character_count(b.native());
  }
  return false;
}

DigestGroups put_kept_files_first(DigestGroups hashes, const KeepRules& rules) {
  if (!rules.reorders()) return hashes;
  std::vector<RankedFile> ranked;
  for (DigestGroup& group : hashes) {
    // A group held by positions is spelled out one at a time, to choose only.
    const DigestGroup spelled = group.candidates != nullptr ? spelled_out(group) : DigestGroup{};
    // The index chosen here is later applied to the positions, so the spelled-out files must be in
    // the same order as those.
    const std::vector<Candidate>& files = group.candidates != nullptr ? spelled.files : group.files;
    std::size_t kept = 0;
    if (rules.prefer.empty()) {
      kept = kept_file_index(std::span<const Candidate>(files), rules);
    } else {
      // The walk's paths are as the folder was typed; the preferred folders are absolute.
      ranked.clear();
      for (const Candidate& file : files) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(file.path, error);
        // The absolute path serves the choice alone; the group keeps its path as walked. If it
        // cannot be made, the walked path is compared instead.
        ranked.push_back({normalise_path(error ? file.path : absolute), file.status});
      }
      kept = kept_file_index(std::span<const RankedFile>(ranked), rules);
    }
    if (kept == 0) continue;
    // Rotates only up to the kept file: with kept 2, A B C D becomes C A B D, where a swap would
    // give C B A D.
    const auto rotate_front = [kept](auto& list) {
      std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept),
                  list.begin() + static_cast<std::ptrdiff_t>(kept) + 1);
    };
    if (group.candidates != nullptr)
      rotate_front(group.positions);
    else
      rotate_front(group.files);
  }
  return hashes;
}

}  // namespace fenwyrd
