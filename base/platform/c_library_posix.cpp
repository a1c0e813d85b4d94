#include "base/line_ends.hpp"
#include "base/platform/c_library.hpp"

namespace fenwyrd {

// What the C library's text streams write for a line feed.
const std::string_view LINE_END = "\n";

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::tm local_calendar_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace fenwyrd
