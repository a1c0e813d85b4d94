/*
 * Starts an external tool with an empty input and gathers both its output streams through one
 * pipe, and looks up a file system type in the kernel's own list. The parent closes its write end,
 * reads until the pipe is at its end, and only then waits for the child's status.
 */
#include "tests/faults/system_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;

namespace fenwyrd::testing {

CommandResult run_command(const std::vector<std::string>& words) {
  CommandResult result;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so the tool keeps 1 and 2 while both
  // original pipe ends vanish at its exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (auto& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int failure = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (failure != 0) {
    ::close(pipe_ends[0]);
    result.output = words.front() + ": cannot be started";
    return result;
  }
  char buffer[4096];
  // Waiting first could hang: a tool that filled the pipe would block on writing while the parent
  // blocked on its exit.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      result.output.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

bool kernel_knows_file_system(const std::string& type) {
  std::ifstream listing("/proc/filesystems");
  for (std::string line; std::getline(listing, line);) {
    // The type follows the last tab: "nodev\ttmpfs" gives "tmpfs".
    const auto tab = line.rfind('\t');
    if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type) return true;
  }
  return false;
}

}  // namespace fenwyrd::testing
