/*
 * Starts the command-line program as a child process, waits for it and returns its exit code, with
 * both outputs going to files. The program path and each argument are converted to UTF-16, quoted
 * and joined into one command line, because Windows hands a process a single string. The terminal
 * variant has no counterpart here and throws.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/cli_launcher.hpp"
#include "tests/support/platform/cli_program.hpp"

namespace fenwyrd::testing {

namespace {

std::wstring wide_from_utf8(const std::string& text) {
  // A zero length makes MultiByteToWideChar fail, so empty text returns early. The first call only
  // measures; the explicit length keeps a terminator out of the count.
  if (text.empty()) return {};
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
    // Backslashes act as escapes only before a quote. One backslash and then a quote becomes 1 * 2
    // + 1 = 3 backslashes and the quote; before another character the one stays as it is.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled, or they would escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

HANDLE inheritable_file(const std::filesystem::path& path, bool for_writing) {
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

}  // namespace

int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  const auto program = program_path();
  std::wstring command_line = quoted_argument(program);
  for (const auto& argument : arguments) command_line += L" " + quoted_argument(wide_from_utf8(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(L"NUL", false);
  startup.hStdOutput = inheritable_file(out, true);
  startup.hStdError = inheritable_file(err, true);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, hence the mutable buffer. Inheritance must be on
  // here as well as on the handles for the child to get them.
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // These are the parent's own handles; closing them before the check covers a failed start too.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start fenwyrd-cli");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

bool terminals_available() { return false; }

TerminalResult run_cli_on_terminal(const std::vector<std::string>&, const std::string&) {
  throw std::logic_error("no pseudo-terminal on Windows");
}

}  // namespace fenwyrd::testing
