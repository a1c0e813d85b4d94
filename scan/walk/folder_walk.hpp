#pragma once

// Step 1 of a run: the folder walk.

#include <filesystem>
#include <string>
#include <vector>

#include "scan/walk/file_list.hpp"

namespace fenwyrd {

// Step 1: the matching files, in walk order.
FileList collect_file_list(const std::filesystem::path& directory,
                           const std::vector<std::string>& extensions);

}  // namespace fenwyrd
