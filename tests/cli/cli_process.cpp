/*
 * Starts fenwyrd-cli as a child process and hands its exit code and captured output back to the
 * tests, with helpers that inspect the files a run leaves behind. run_cli chooses two files in a
 * temporary folder, the platform's run_program points the child's streams at them and waits, and
 * the files are read once the child has ended. run_cli_on_terminal, absent on Windows, shares the
 * POSIX spawn and wait steps but reads a pseudo-terminal while the child runs. Failures to start
 * or inspect something are thrown, while the child's own failure is just an exit code.
 */
#include "tests/cli/cli_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "tests/support/temp_folder.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fenwyrd::testing {

// u8string gives char8_t elements in C++20, so the bytes are copied one by one into a plain
// string.
std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path history_file() {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  if (home == nullptr) throw std::runtime_error("no home folder in the environment");
  return std::filesystem::path(home) / ".fenwyrd_history.json";
}

std::vector<std::string> tree_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(path_text(entry.path().lexically_relative(folder)));
  // Directory iteration has no specified order; sorting lets two listings be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef _WIN32

namespace {

std::wstring wide_from_utf8(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  // With no output buffer the call only returns the length needed. The explicit input length means
  // no terminator is counted.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quoted so that CommandLineToArgvW gives the argument back unchanged.
std::wstring quoted_argument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so a\"b becomes a\\\"b (1 * 2 + 1 = 3). Before other characters the held-back run is
    // written unchanged.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

HANDLE inheritable_file(const std::filesystem::path& path, bool for_writing) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(
      path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
      for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_text(path));
  return handle;
}

// A Unix path as Wine's test runner hands it over is reachable through drive Z:.
std::wstring program_path() {
  std::string text = FENWYRD_CLI_PATH;
  if (text.starts_with("/")) text = "Z:" + text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return wide_from_utf8(text);
}

int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  const auto program = program_path();
  // The program's own path comes first because the child takes the first word as argv[0].
  std::wstring command_line = quoted_argument(program);
  for (const auto& argument : arguments) command_line += L" " + quoted_argument(wide_from_utf8(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(L"NUL", false);
  startup.hStdOutput = inheritable_file(out, true);
  startup.hStdError = inheritable_file(err, true);
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line, hence the writable buffer. The TRUE passes the
  // inheritable handles on.
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The child has its own copies, so these are closed whether or not the start succeeded.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start fenwyrd-cli");
  // Asking for the exit code before the process ends would give STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace

LinkStatus link_status(const std::filesystem::path& path) {
  // Backup semantics allow a folder to be opened too, and full sharing admits files that others
  // hold open.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_text(path));
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL read = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  if (!read) throw std::runtime_error("cannot read the status of " + path_text(path));
  // The high half is widened before the shift, so high 1 and low 2 give 4294967298.
  return {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
          information.nNumberOfLinks};
}

#else

namespace {

// Starts fenwyrd-cli with the file actions that set up its standard streams.
pid_t spawn_program(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions) {
  std::vector<std::string> words{FENWYRD_CLI_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside words, which must not grow or move from here until
  // the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number itself, so the exception is built from failure and not
  // from errno.
  const int failure = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  // Destroyed on success and failure alike; callers must not use or destroy their actions after
  // this call.
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) throw std::system_error(failure, std::generic_category(), "posix_spawn fenwyrd-cli");
  return child;
}

int wait_for_exit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return wait_for_exit(spawn_program(arguments, actions));
}

}  // namespace

// stat follows symbolic links, so a link reports the device, inode and link count of its target.
LinkStatus link_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_nlink)};
}

#endif

#ifndef _WIN32
TerminalResult run_cli_on_terminal(const std::vector<std::string>& arguments, const std::string& input) {
  int keyboard = -1;
  int terminal = -1;
  if (openpty(&keyboard, &terminal, nullptr, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  const TempFolder output("cli-output");
  const auto out = output.path() / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added, so the terminal must be duplicated to 0 and 2 before its
  // original descriptor is closed.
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
  // Were the parent to keep this end open, the read loop below would never see the terminal close.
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
  // Waiting comes after the reading, since a child blocked on a full terminal buffer would never
  // exit.
  result.exit_code = wait_for_exit(child);
  result.out = read_file(out);
  return result;
}
#endif

CliResult run_cli(const std::vector<std::string>& arguments) {
  const TempFolder output("cli-output");
  const auto out = output.path() / "stdout.txt";
  const auto err = output.path() / "stderr.txt";
  CliResult result;
  // Using files instead of pipes means that the child cannot stall on unread output while the
  // parent waits.
  result.exit_code = run_program(arguments, out, err);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

}  // namespace fenwyrd::testing
