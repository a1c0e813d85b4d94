#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "cli/terminal.hpp"

namespace fenwyrd::cli {

namespace {

// _isatty also holds for the NUL device, which can never answer a question: only a
// console counts.
bool is_console(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

}  // namespace

bool input_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool output_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool error_is_terminal() { return is_console(STD_ERROR_HANDLE); }

}  // namespace fenwyrd::cli
