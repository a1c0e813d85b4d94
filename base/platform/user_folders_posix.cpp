#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/user_folders.hpp"

namespace fenwyrd {

namespace {

// The variable's value; nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path password_database_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* user = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == ERANGE)
    buffer.resize(buffer.size() * 2);
  return user != nullptr && user->pw_dir != nullptr ? std::filesystem::path(user->pw_dir)
                                                    : std::filesystem::path();
}

// A relative $XDG_*_HOME is to be ignored.
std::filesystem::path absolute_folder_or(const char* name, const std::filesystem::path& otherwise) {
  const auto folder = environment_folder(name);
  return folder && folder->is_absolute() ? *folder : otherwise;
}

}  // namespace

const std::string_view PROGRAM_FOLDER_NAME = "fenwyrd";

std::filesystem::path home_folder() {
  // Without HOME the user's files would land in whatever folder the program was started in;
  // the password database names the home folder then, as the system's own tools take it.
  if (auto home = environment_folder("HOME")) return std::move(*home);
  return password_database_home();
}

std::filesystem::path data_folder() {
  return absolute_folder_or("XDG_DATA_HOME", home_folder() / ".local" / "share");
}

std::filesystem::path cache_folder() {
  return absolute_folder_or("XDG_CACHE_HOME", home_folder() / ".cache");
}

std::filesystem::path program_cache_folder() { return cache_folder() / PROGRAM_FOLDER_NAME; }

}  // namespace fenwyrd
