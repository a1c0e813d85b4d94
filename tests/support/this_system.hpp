#pragma once

#include <filesystem>
#include <string_view>

// What the tests expect differently from one system to the other, defined once per system in
// platform/.
namespace fenwyrd::testing {

bool running_on_windows();

// The line end of the system's text files and of standard output in text mode.
std::string_view line_end();

// The environment variables that name the user's home folder and data folder: HOME and
// XDG_DATA_HOME, or USERPROFILE and LOCALAPPDATA on Windows.
const char* home_variable();
const char* data_variable();

// The path as the system takes it beyond its usual length limit: unchanged on POSIX, with the
// \\?\ prefix on Windows.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace fenwyrd::testing
