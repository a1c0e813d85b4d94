/*
 * Goes through the wide C runtime calls, so values keep characters outside the code page; no value
 * is written as an empty string, which removes the variable.
 */
#include <cstdlib>

#include "tests/support/scoped_environment.hpp"

namespace fenwyrd::testing {

std::optional<std::filesystem::path> environment_value(const char* name) {
  if (const wchar_t* value = ::_wgetenv(std::filesystem::path(name).c_str()))
    return std::filesystem::path(value);
  return std::nullopt;
}

void set_environment(const char* name, const std::optional<std::filesystem::path>& value) {
  ::_wputenv_s(std::filesystem::path(name).c_str(), value ? value->c_str() : L"");
}

}  // namespace fenwyrd::testing
