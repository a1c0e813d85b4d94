/*
 * Starts fenwyrd-cli with posix_spawn in three ways: with its outputs in files, on a
 * pseudo-terminal, or beside the test on a pipe. Each way builds its own file actions and hands
 * them to spawn_program, which uses them up. The parent then closes its copy of the child's end,
 * since reading finds an end only when no writer is left. Output on a pipe or terminal is read to
 * its end before the wait, because a child blocked on a full one would never exit.
 */
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/platform/cli_program.hpp"
#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace fenwyrd::testing {

namespace {

// The one way fenwyrd-cli is started here: the file actions set up its standard streams (and
// its working folder), and are spent whether it starts or not.
pid_t spawn_program(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions) {
  // The program path comes first as argv[0]. The pointers in argv lead into these strings, so
  // words must stay unchanged until the spawn returns.
  std::vector<std::string> words{FENWYRD_CLI_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno. Passing environ gives the child
  // the test's environment as it is now.
  const int failure = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) throw std::system_error(failure, std::generic_category(), "posix_spawn fenwyrd-cli");
  return child;
}

int wait_status(pid_t child) {
  int status = 0;
  // A signal taken by the test interrupts waitpid without the child having ended, so the wait
  // starts again.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  return status;
}

// An exit with 3 gives 3; an end by a signal has no exit code and gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return exit_code_of(wait_status(spawn_program(arguments, actions)));
}

bool terminals_available() { return true; }

TerminalResult run_cli_on_terminal(const std::vector<std::string>& arguments, const std::string& input) {
  int keyboard = -1;
  int terminal = -1;
  if (openpty(&keyboard, &terminal, nullptr, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  const TempFolder output("cli-output");
  const auto out = output.path() / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added: the terminal is copied to 0 and 2 first, and only then are the
  // two original descriptors closed in the child.
  posix_spawn_file_actions_adddup2(&actions, terminal, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, terminal, 2);
  posix_spawn_file_actions_addclose(&actions, keyboard);
  posix_spawn_file_actions_addclose(&actions, terminal);
  pid_t child = -1;
  try {
    child = spawn_program(arguments, actions);
  } catch (...) {
    close(keyboard);
    close(terminal);
    throw;
  }
  // While the test held this end open, the terminal would never lose its last descriptor and the
  // reading loop below would not end.
  close(terminal);

  // The input waits in the terminal's queue until the program reads it; the screen is
  // read until the program's end closes the terminal's last descriptor.
  if (write(keyboard, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::system_error(errno, std::generic_category(), "write to the terminal");
  TerminalResult result;
  char buffer[4096];
  for (ssize_t got; (got = read(keyboard, buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      result.terminal.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;  // EIO once the program has ended
  }
  close(keyboard);
  // Waiting comes after the screen is drained, so the program cannot hang on a full terminal.
  result.exit_code = exit_code_of(wait_status(child));
  result.out = read_file(out);
  return result;
}

CliChild::CliChild(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder) {
  std::random_device random;
  error_file_ = std::filesystem::temp_directory_path() /
                ("fenwyrd-cli-stderr-" + std::to_string(random()) + std::to_string(random()));
  int pipe_ends[2];
  // Close-on-exec keeps both ends out of the child except the copy made as its descriptor 1. A
  // reading end left in the child would keep the pipe alive after close_output.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  // A small pipe keeps the child close behind what the test has read, so that a kill after a
  // given line lands near that line and not at the end of the run.
  ::fcntl(pipe_ends[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Added last, so the error file is opened before the working folder changes.
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  try {
    pid_ = spawn_program(arguments, actions);
  } catch (...) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    throw;
  }
  ::close(pipe_ends[1]);
  // With the writing end closed above, the child's side holds the only ones left, and next_line
  // sees the end when they close.
  output_ = pipe_ends[0];
}

CliChild::~CliChild() {
  // A child already waited for is left alone: its process id may belong to another process by now.
  if (!reaped_) {
    kill_now();
    wait();
  }
  if (output_ >= 0) ::close(output_);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(error_file_, ignored);
}

// Bytes past the first line feed stay in pending_ for later calls: after reading "ab\ncd" the
// first call returns "ab", and "cd" waits for its line feed or the end of the output.
std::optional<std::string> CliChild::next_line() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error counts as the end too. A last line without a line feed is still returned once,
    // and the call after it returns nothing.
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
  // The -1 keeps the destructor from closing the same descriptor number again.
  output_ = -1;
}

void CliChild::kill_now() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void CliChild::send(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

namespace {

std::string proc_text(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

bool CliChild::blocked_on_output() const {
  // The thread that writes the log waits in the pipe; the others may be waiting on it.
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
  // When the task folder cannot be opened, the loop has no entries and the answer is false.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream file(task.path() / "wchan");
    std::string wchan;
    std::getline(file, wchan);
    // wchan names the kernel function the thread sleeps in; searching for a part also accepts a
    // longer name such as anon_pipe_write.
    if (wchan.find("pipe_write") != std::string::npos) return true;
  }
  return false;
}

bool CliChild::signal_pending(int signal) const {
  // Pending for the process (ShdPnd), as kill(2) leaves it until a thread takes it.
  const std::string status = proc_text(pid_, "status");
  const auto at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
  // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM, 15, is bit 14, so a mask of 4000 says
  // it is pending.
  return (mask >> (signal - 1)) & 1;
}

int CliChild::wait() {
  const int status = wait_status(pid_);
  // Set once the status is collected, which stops later signals to this process id. Call wait
  // once: a second waitpid finds no such child and throws.
  reaped_ = true;
  return status;
}

// Gives what has been written so far; the text is complete only after wait.
std::string CliChild::error_output() const { return read_file(error_file_); }

CliRun run_cli_to_end(const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder) {
  CliChild child(arguments, working_folder);
  CliRun run;
  while (auto line = child.next_line()) run.lines.push_back(std::move(*line));
  // The lines were read to their end first, and standard error goes to a file, so neither output
  // can hold the child up here.
  run.exit_code = exit_code_of(child.wait());
  run.error_output = child.error_output();
  return run;
}
}  // namespace fenwyrd::testing
