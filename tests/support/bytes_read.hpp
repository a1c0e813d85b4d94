#pragma once

#ifdef __linux__
#include <cstdint>
#include <fstream>
#include <string>

namespace fenwyrd::testing {

// What this process has read so far through the system's read calls (page cache included).
inline std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value)
    if (field == "rchar:") return value;
  return 0;
}

}  // namespace fenwyrd::testing
#endif
