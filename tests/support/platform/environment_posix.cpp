/*
 * Reads, sets and removes variables of the current process; an unset variable reads as nothing,
 * while one set to empty text reads as an empty path.
 */
#include <cstdlib>

#include "tests/support/scoped_environment.hpp"

namespace fenwyrd::testing {

std::optional<std::filesystem::path> environment_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::filesystem::path(value);
  return std::nullopt;
}

void set_environment(const char* name, const std::optional<std::filesystem::path>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace fenwyrd::testing
