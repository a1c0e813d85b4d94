/*
 * Rebuilds the arguments as UTF-8 from the wide command line of the process, and switches the
 * console to UTF-8 output for the lifetime of one object. The constructor records the earlier code
 * page only when its switch succeeded, and the destructor restores only what was recorded.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "cli/terminal.hpp"
#include "cli/utf8_console.hpp"

namespace fenwyrd::cli {

namespace {

std::string utf8_from_wide(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // Length -1 makes the size count the terminating null: 1 is an empty string and 0 a failure, and
  // both give empty text.
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  // Drops the null that the conversion wrote: "abc" gives size 4 and is cut to 3.
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Fall back to the narrow arguments rather than running without any.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  // The pointers and their strings are one block, so this single call frees them all, after the
  // copies are made.
  LocalFree(wide);
  return arguments;
}

Utf8ConsoleOutput::Utf8ConsoleOutput() {
  // The code page belongs to the console, which other processes may share, so it is left alone
  // when neither stream shows there.
  if (!output_is_terminal() && !error_is_terminal()) return;
  const UINT current = GetConsoleOutputCP();
  if (current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previous_code_page_ = current;
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (previous_code_page_ != 0) SetConsoleOutputCP(previous_code_page_);
}

}  // namespace fenwyrd::cli
