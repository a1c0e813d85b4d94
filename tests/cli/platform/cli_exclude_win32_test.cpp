#include "tests/cli/cli_exclude_cases.hpp"

namespace fenwyrd::testing {

// Names that are not UTF-8, unreadable rule files, sockets and pipes are made only on POSIX.
std::vector<BadInput> system_bad_inputs() { return {}; }

}  // namespace fenwyrd::testing
