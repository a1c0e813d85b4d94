#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fenwyrd::testing {

// What stat says of a name, read with the system's own call and not the engine's layer: times to
// the nanosecond, owner and group beside the identity.
struct SystemStatus {
  std::uint64_t device = 0, file_id = 0, link_count = 0;
  std::int64_t modified_ns = 0, accessed_ns = 0, changed_ns = 0;
  std::uint32_t owner = 0, group = 0;
  bool folder = false;
};

// stat, or lstat when follow is false; whether it could be read. Only POSIX systems have this
// call: on Windows it reads nothing and says false.
bool system_status(const std::filesystem::path& path, SystemStatus& status, bool follow = true);

// Sets the access time to the second, keeping the modification time; whether it could. POSIX
// only, as above.
bool set_access_seconds(const std::filesystem::path& path, std::int64_t seconds);

// A file's content, read without moving its access time where the system allows that.
std::string read_without_access(const std::filesystem::path& path);

}  // namespace fenwyrd::testing
