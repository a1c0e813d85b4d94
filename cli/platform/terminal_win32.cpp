#include "cli/terminal.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdio>

#include <unistd.h>
#endif

namespace fenwyrd::cli {

#ifdef _WIN32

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

#else

bool input_is_terminal() { return isatty(fileno(stdin)) != 0; }
bool output_is_terminal() { return isatty(fileno(stdout)) != 0; }
bool error_is_terminal() { return isatty(fileno(stderr)) != 0; }

#endif

}  // namespace fenwyrd::cli
