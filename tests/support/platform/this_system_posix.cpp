/*
 * Gives the POSIX answers: bare line feeds, HOME, the XDG data folder, and paths passed through
 * unchanged.
 */
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {

bool running_on_windows() { return false; }
std::string_view line_end() { return "\n"; }
const char* home_variable() { return "HOME"; }
const char* data_variable() { return "XDG_DATA_HOME"; }
std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace fenwyrd::testing
