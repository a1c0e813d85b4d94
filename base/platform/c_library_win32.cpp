#include <string>

#include "base/line_ends.hpp"
#include "base/platform/c_library.hpp"

namespace fenwyrd {

// What the C library's text streams write for a line feed.
const std::string_view LINE_END = "\r\n";

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::tm local_calendar_time(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace fenwyrd
