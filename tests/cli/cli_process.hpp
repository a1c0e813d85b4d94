#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fenwyrd::testing {

struct CliResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs fenwyrd-cli with the arguments (UTF-8), standard input from the null device and
// both outputs captured through files, and waits for it. The test's HOME is inherited.
CliResult run_cli(const std::vector<std::string>& arguments);

#ifndef _WIN32
struct TerminalResult {
  int exit_code = -1;
  std::string out;       // standard output, captured through a file
  std::string terminal;  // what the program and the echo of the input wrote on the terminal
};

// Runs fenwyrd-cli with standard input and standard error on a pseudo-terminal whose
// keyboard types input, standard output captured through a file.
TerminalResult run_cli_on_terminal(const std::vector<std::string>& arguments, const std::string& input);
#endif

// A path as the UTF-8 text a user would type.
std::string path_text(const std::filesystem::path& path);

// The history file the program writes, in the test's home folder.
std::filesystem::path history_file();

// What makes two names one file, read without the engine's own file-system layer.
struct LinkStatus {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t link_count = 0;
};
LinkStatus link_status(const std::filesystem::path& path);

// Every name under folder, relative, sorted.
std::vector<std::string> tree_names(const std::filesystem::path& folder);

}  // namespace fenwyrd::testing
