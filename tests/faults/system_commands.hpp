#pragma once

#include <string>
#include <vector>

namespace fenwyrd::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a system tool (mkfs, mount) found through PATH and waits for it.
CommandResult run_command(const std::vector<std::string>& words);

// Whether the running kernel knows the file system type (it is listed in /proc/filesystems).
bool kernel_knows_file_system(const std::string& type);

}  // namespace fenwyrd::testing
