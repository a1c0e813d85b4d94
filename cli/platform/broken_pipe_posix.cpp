/*
 * Ignores SIGPIPE for the whole process, so a write to a closed pipe returns an error.
 */
#include <csignal>

#include "cli/platform/broken_pipe.hpp"

namespace fenwyrd::cli {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace fenwyrd::cli
