#include <cstdlib>
#include <optional>

#include "base/user_folders.hpp"

namespace fenwyrd {

namespace {

// The variable's value, read wide so that any folder name comes through; nothing when it is
// unset or empty.
std::optional<std::filesystem::path> environment_folder(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

const std::string_view PROGRAM_FOLDER_NAME = "Fenwyrd";

std::filesystem::path home_folder() {
  return environment_folder(L"USERPROFILE").value_or(std::filesystem::path());
}

std::filesystem::path data_folder() {
  if (auto local = environment_folder(L"LOCALAPPDATA")) return std::move(*local);
  return environment_folder(L"USERPROFILE").value_or(L".") / "AppData" / "Local";
}

std::filesystem::path cache_folder() { return data_folder(); }

// The data and the cache share one folder, so the cache has one of its own inside the program's.
std::filesystem::path program_cache_folder() {
  return cache_folder() / std::filesystem::path(PROGRAM_FOLDER_NAME) / "cache";
}

}  // namespace fenwyrd
