#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

// fenwyrd-cli started from a test, with the test's environment (its temporary HOME): to its end
// with both outputs captured, on a pseudo-terminal, or beside the test with its output read
// line by line. The suites that link this library build fenwyrd-cli first.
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

#ifndef _WIN32
struct TerminalResult {
  int exit_code = -1;
  std::string out;       // standard output, captured through a file
  std::string terminal;  // what the program and the echo of the input wrote on the terminal
};

// Runs fenwyrd-cli with standard input and standard error on a pseudo-terminal whose
// keyboard types input, standard output captured through a file.
TerminalResult run_cli_on_terminal(const std::vector<std::string>& arguments, const std::string& input);

// fenwyrd-cli running beside the test: its standard output on a pipe read line by line,
// standard input from the null device, standard error kept in a file.
class CliChild {
 public:
  // Started in working_folder when one is given.
  explicit CliChild(const std::vector<std::string>& arguments,
                    const std::filesystem::path& working_folder = {});
  ~CliChild();  // kills a child still running and waits for it
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  // The next line of standard output without its line feed; nothing once the output ends.
  std::optional<std::string> next_line();
  // Closes the reading end, as a reader that has seen enough does (| head).
  void close_output();
  void kill_now();
  // Sends the child a signal, as a terminal's Ctrl+C or a kill(1) does.
  void send(int signal);
  // Whether the child is blocked writing to its full output, behind what the test has read.
  bool blocked_on_output() const;
  // Whether a signal sent to the child is still waiting to be taken.
  bool signal_pending(int signal) const;
  // The raw wait status.
  int wait();
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::filesystem::path error_file_;
  bool reaped_ = false;
};

// A run of fenwyrd-cli to its end with its output on a pipe: exit code (-1 when it did not
// exit), standard output as lines, standard error.
struct CliRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string error_output;
};
CliRun run_cli_to_end(const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder = {});
#endif

}  // namespace fenwyrd::testing
