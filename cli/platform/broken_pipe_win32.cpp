/*
 * Does nothing, because Windows raises no SIGPIPE that would have to be ignored.
 */
#include "cli/platform/broken_pipe.hpp"

namespace fenwyrd::cli {

void ignore_broken_pipe() {}

}  // namespace fenwyrd::cli
