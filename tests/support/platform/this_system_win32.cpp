/*
 * Gives the Windows answers; the long-path prefix turns off path normalization, so callers must
 * pass absolute paths with backslashes.
 */
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {

bool running_on_windows() { return true; }
std::string_view line_end() { return "\r\n"; }
const char* home_variable() { return "USERPROFILE"; }
const char* data_variable() { return "LOCALAPPDATA"; }
std::filesystem::path long_path(const std::filesystem::path& path) { return L"\\\\?\\" + path.native(); }

}  // namespace fenwyrd::testing
