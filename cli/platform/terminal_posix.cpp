/*
 * Asks isatty about the descriptor behind each standard stream, so a pipe or a redirected file
 * does not count.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/terminal.hpp"

namespace fenwyrd::cli {

bool input_is_terminal() { return isatty(fileno(stdin)) != 0; }
bool output_is_terminal() { return isatty(fileno(stdout)) != 0; }
bool error_is_terminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace fenwyrd::cli
