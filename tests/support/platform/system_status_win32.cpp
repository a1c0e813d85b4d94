/*
 * Reports failure for status and access times without touching its arguments, and reads content
 * the plain way.
 */
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

bool system_status(const std::filesystem::path&, SystemStatus&, bool) { return false; }

bool set_access_seconds(const std::filesystem::path&, std::int64_t) { return false; }

std::string read_without_access(const std::filesystem::path& path) { return read_file(path); }

}  // namespace fenwyrd::testing
