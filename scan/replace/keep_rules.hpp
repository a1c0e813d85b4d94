#pragma once

// Which file of a digest group stays: the --prefer folders in their order, then the --keep rule,
// the scanning order deciding what both leave equal. The owner rule applies after these, in
// step 4 (owner_rule.hpp).

#include <cstddef>
#include <filesystem>
#include <span>

#include "scan/hash/digest_groups.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// The position of the first preferred folder that holds the file (an absolute, normalised
// path); rules.prefer.size() for none.
std::size_t preference_rank(const std::filesystem::path& file, const KeepRules& rules);

// Whether the rules keep file a rather than file b, b coming first in scanning order.
bool keeps_before(const std::filesystem::path& a, const FileStatus& a_status, const std::filesystem::path& b,
                  const FileStatus& b_status, const KeepRules& rules);

// The index of the file the rules keep among files, each with a .path (absolute and normalised
// when rules.prefer is not empty) and a .status as compared; 0 for an empty span. Pure: reads
// nothing from disk.
template <typename File>
std::size_t kept_file_index(std::span<const File> files, const KeepRules& rules) {
  std::size_t kept = 0;
  if (!rules.reorders()) return kept;
  for (std::size_t i = 1; i < files.size(); ++i)
    if (keeps_before(files[i].path, files[i].status, files[kept].path, files[kept].status, rules)) kept = i;
  return kept;
}

// Between steps 3 and 4: moves each group's kept file to its front, the others keeping their
// order. Without rules that reorder, the groups are returned as they came.
DigestGroups put_kept_files_first(DigestGroups hashes, const KeepRules& rules);

}  // namespace fenwyrd
