#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/cli_launcher.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {

// The history file the program writes, in the test's home folder.
inline std::filesystem::path history_file() {
  const auto home = environment_value(home_variable());
  if (!home) throw std::runtime_error("no home folder in the environment");
  return *home / ".fenwyrd_history.json";
}

// Every name under folder, relative, sorted.
inline std::vector<std::string> tree_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(path_text(entry.path().lexically_relative(folder)));
  std::sort(names.begin(), names.end());
  return names;
}

// Journals of this test alone: the children write theirs to a data folder of its own.
class OwnDataFolder {
 public:
  OwnDataFolder() { set_environment(data_variable(), data_.path()); }
  const std::filesystem::path& path() const { return data_.path(); }

 private:
  TempFolder data_{"data"};
};

}  // namespace fenwyrd::testing
