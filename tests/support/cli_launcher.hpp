#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// fenwyrd-cli started from a test, with the test's environment (its temporary HOME): to its end
// with both outputs captured, or on a pseudo-terminal; on POSIX also beside the test with its
// output read line by line (tests/support/platform/cli_child_posix.hpp). The suites that link
// this library build fenwyrd-cli first.
namespace fenwyrd::testing {

// A path as the UTF-8 text a user would type.
std::string path_text(const std::filesystem::path& path);

struct CliResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs fenwyrd-cli with the arguments (UTF-8), standard input from the null device and
// both outputs captured through files, and waits for it.
CliResult run_cli(const std::vector<std::string>& arguments);

struct TerminalResult {
  int exit_code = -1;
  std::string out;       // standard output, captured through a file
  std::string terminal;  // what the program and the echo of the input wrote on the terminal
};

// Whether this system gives fenwyrd-cli a pseudo-terminal: POSIX systems do, Windows does not.
bool terminals_available();

// Runs fenwyrd-cli with standard input and standard error on a pseudo-terminal whose
// keyboard types input, standard output captured through a file. Only where terminals are
// available; it throws elsewhere.
TerminalResult run_cli_on_terminal(const std::vector<std::string>& arguments, const std::string& input);

}  // namespace fenwyrd::testing
