#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cli_launcher.hpp"

// fenwyrd-cli beside the test with its output read line by line, signalled and watched through
// /proc: what only POSIX systems give a test.
namespace fenwyrd::testing {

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

}  // namespace fenwyrd::testing
