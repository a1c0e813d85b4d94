#pragma once

#include <filesystem>
#include <string_view>

namespace fenwyrd {

// The user's folders, read from the environment on every call.

// $HOME; when it is unset or empty, the home folder the password database names for the user
// (empty when it names none). On Windows %USERPROFILE%, empty when unset.
std::filesystem::path home_folder();

// Where programs keep the user's data: $XDG_DATA_HOME when it is absolute, otherwise
// .local/share in the home folder. On Windows %LOCALAPPDATA%, otherwise AppData\Local in the
// user profile (in the current folder without one).
std::filesystem::path data_folder();

// Where programs keep what they can make again: $XDG_CACHE_HOME when it is absolute, otherwise
// .cache in the home folder. On Windows the same folder as the data.
std::filesystem::path cache_folder();

// The program's own folder for what it can make again: PROGRAM_FOLDER_NAME in the cache folder,
// and on Windows its cache folder inside that of its data.
std::filesystem::path program_cache_folder();

// The name of the program's own folder in the data and the cache folder: "fenwyrd", and on
// Windows "Fenwyrd", as programs name theirs there.
extern const std::string_view PROGRAM_FOLDER_NAME;

}  // namespace fenwyrd
