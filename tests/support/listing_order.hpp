#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/platform/file_system.hpp"

namespace fenwyrd::testing {

// Names of a folder's entries of one kind in the order the system lists them: the order a run
// walks, hashes and keeps them in.
inline std::vector<std::string> listing_order(const std::filesystem::path& folder,
                                              EntryKind kind = EntryKind::file) {
  std::vector<std::string> names;
  for (const auto& entry : list_folder(folder))
    if (entry.kind == kind) names.push_back(std::filesystem::path(entry.name).string());
  return names;
}

}  // namespace fenwyrd::testing
