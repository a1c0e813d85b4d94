#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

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

// Where the shell keeps that folder for the user; nothing when it names none (a service
// account without a profile, a removed registry entry).
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR value = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &value);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && value != nullptr && *value != L'\0') folder = std::filesystem::path(value);
  ::CoTaskMemFree(value);  // owed even when the call fails
  return folder;
}

}  // namespace

const std::string_view PROGRAM_FOLDER_NAME = "Fenwyrd";

std::filesystem::path home_folder() {
  if (auto profile = environment_folder(L"USERPROFILE")) return std::move(*profile);
  return known_folder(FOLDERID_Profile).value_or(std::filesystem::path());
}

std::filesystem::path data_folder() {
  if (auto local = environment_folder(L"LOCALAPPDATA")) return std::move(*local);
  // A profile named by the environment keeps the data with it, as the history is kept there.
  if (auto profile = environment_folder(L"USERPROFILE")) return *profile / "AppData" / "Local";
  if (auto local = known_folder(FOLDERID_LocalAppData)) return std::move(*local);
  return std::filesystem::path(L".") / "AppData" / "Local";
}

std::filesystem::path cache_folder() { return data_folder(); }

// The data and the cache share one folder, so the cache has one of its own inside the program's.
std::filesystem::path program_cache_folder() {
  return cache_folder() / std::filesystem::path(PROGRAM_FOLDER_NAME) / "cache";
}

}  // namespace fenwyrd
