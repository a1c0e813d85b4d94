#pragma once

// The calls of the C library whose form differs from one system to the other.

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fenwyrd {

// std::fopen with a path: through the wide name on Windows, so that any name opens.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// The moment in local time; safe on any thread, unlike std::localtime.
std::tm local_calendar_time(std::time_t seconds);

}  // namespace fenwyrd
