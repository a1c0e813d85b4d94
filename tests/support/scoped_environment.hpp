#pragma once

#include <filesystem>
#include <optional>

namespace fenwyrd::testing {

// An environment variable's value, none when it is not set. Wide on Windows, so that any folder
// name goes through.
std::optional<std::filesystem::path> environment_value(const char* name);
// Sets an environment variable, or removes it for nothing. Windows keeps no empty variables:
// setting one to nothing removes it there.
void set_environment(const char* name, const std::optional<std::filesystem::path>& value);

// Sets an environment variable, or removes it for nothing, until the end of the scope; then
// gives it back its old value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::filesystem::path>& value)
      : name_(name), previous_(environment_value(name)) {
    set_environment(name_, value);
  }
  ~ScopedEnvironment() { set_environment(name_, previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace fenwyrd::testing
