#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/cli_launcher.hpp"

namespace fenwyrd::testing {

// The history file the program writes, in the test's home folder.
inline std::filesystem::path history_file() {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  if (home == nullptr) throw std::runtime_error("no home folder in the environment");
  return std::filesystem::path(home) / ".fenwyrd_history.json";
}

// Every name under folder, relative, sorted.
inline std::vector<std::string> tree_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(path_text(entry.path().lexically_relative(folder)));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fenwyrd::testing
