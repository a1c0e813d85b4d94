/*
 * Runs fenwyrd-cli as a child process and gives its output to a test. The constructor wires the
 * child's three standard streams, next_line cuts the pipe's bytes into lines, and wait collects
 * the exit status. A child blocked on a full pipe cannot exit, so run_cli_to_end reads to the end
 * before it waits. error_output has to be read while the object lives, since the destructor
 * removes the file.
 */
#include "tests/faults/cli_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace fenwyrd::testing {

CliChild::CliChild(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder) {
  std::random_device random;
  error_file_ = std::filesystem::temp_directory_path() /
                ("fenwyrd-cli-stderr-" + std::to_string(random()) + std::to_string(random()));
  int pipe_ends[2];
  // Close-on-exec keeps the child from inheriting the reading end, which would stop it from
  // noticing that the test has closed its own. The dup2 onto descriptor 1 below does not carry the
  // flag over, so standard output survives the exec.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  // A small pipe keeps the child close behind what the test has read, so that a kill after a
  // given line lands near that line and not at the end of the run.
  ::fcntl(pipe_ends[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  std::vector<std::string> words{FENWYRD_CLI_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not change until the spawn returns.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int failure = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's writing end is closed next whether or not the spawn worked: while it is open,
  // read cannot report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  // posix_spawn returns its error number and the destructor does not run after a throw here, so
  // the reading end is closed by hand.
  if (failure != 0) {
    ::close(pipe_ends[0]);
    throw std::system_error(failure, std::generic_category(), "posix_spawn fenwyrd-cli");
  }
  output_ = pipe_ends[0];
}

CliChild::~CliChild() {
  if (!reaped_) {
    // Killing comes first, as a child stuck writing to the full pipe would keep wait from
    // returning.
    kill_now();
    wait();
  }
  if (output_ >= 0) ::close(output_);
  std::error_code ignored;
  std::filesystem::remove(error_file_, ignored);
}

std::optional<std::string> CliChild::next_line() {
  for (;;) {
    // With "ab\ncd" pending, this returns "ab" and keeps "cd" for the next call.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of output and a failed read are treated alike: text without a final line feed comes out
    // as the last line, and the call after that returns nothing.
    if (got <= 0) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void CliChild::close_output() {
  if (output_ >= 0) ::close(output_);
  // Keeps the destructor from closing a number that may by then belong to another descriptor.
  output_ = -1;
}

void CliChild::kill_now() {
  // Once reaped, the pid may be given to an unrelated process.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

int CliChild::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  reaped_ = true;
  return status;
}

std::string CliChild::error_output() const { return read_file(error_file_); }

CliRun run_cli_to_end(const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder) {
  CliChild child(arguments, working_folder);
  CliRun run;
  while (auto line = child.next_line()) run.lines.push_back(std::move(*line));
  const int status = child.wait();
  // A child ended by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.error_output = child.error_output();
  return run;
}

}  // namespace fenwyrd::testing
