#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fenwyrd::testing {

// Sets an environment variable, or removes it for nothing, until the end of the scope; then
// gives it back its old value. Wide on Windows, so that any folder name goes through.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::filesystem::path>& value) : name_(name) {
    if (const auto* old = read(name_)) previous_ = old;
    write(name_, value);
  }
  ~ScopedEnvironment() { write(name_, previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
#ifdef _WIN32
  // Windows keeps no empty variables: setting one to nothing removes it.
  static const wchar_t* read(const std::filesystem::path& name) { return ::_wgetenv(name.c_str()); }
  static void write(const std::filesystem::path& name, const std::optional<std::filesystem::path>& value) {
    ::_wputenv_s(name.c_str(), value ? value->c_str() : L"");
  }
#else
  static const char* read(const std::filesystem::path& name) { return std::getenv(name.c_str()); }
  static void write(const std::filesystem::path& name, const std::optional<std::filesystem::path>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
#endif

  std::filesystem::path name_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace fenwyrd::testing
