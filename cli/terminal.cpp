/*
 * Tells whether standard input and standard error are terminals, through one helper whose C
 * library call is chosen for the platform at compile time.
 */
#include "cli/terminal.hpp"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fenwyrd::cli {

namespace {

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

bool input_is_terminal() { return is_terminal(stdin); }
bool error_is_terminal() { return is_terminal(stderr); }

}  // namespace fenwyrd::cli
