/*
 * Returns the status, or flushes stdio and exits at once, since _Exit need not flush.
 */
#include "app/program_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace fenwyrd {

int leave_after_event_loop(const FenwyrdApp& app, int status) {
  if (!app.run_active()) return status;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace fenwyrd
