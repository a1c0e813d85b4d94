#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/run_steps.hpp"

namespace fenwyrd::testing {

// Step 1's list as plain normalised paths, in walk order.
inline std::vector<std::filesystem::path> collect_files(const std::filesystem::path& directory,
                                                        const std::vector<std::string>& extensions) {
  const FileList files = collect_file_list(directory, extensions);
  std::vector<std::filesystem::path> paths;
  paths.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) paths.push_back(files.path(i));
  return paths;
}

}  // namespace fenwyrd::testing
