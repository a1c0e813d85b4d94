#pragma once

#include <cstdint>
#include <filesystem>

namespace fenwyrd::testing {

// What makes two names one file, read without the engine's own file-system layer.
struct LinkStatus {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t link_count = 0;
};

// Follows a symbolic link. On Windows the count comes from the file's handle: the C runtime
// behind std::filesystem::hard_link_count says 1 whatever the count.
LinkStatus link_status(const std::filesystem::path& path);

// The number of names of a file as the system counts them.
inline std::uint64_t link_count(const std::filesystem::path& path) { return link_status(path).link_count; }

}  // namespace fenwyrd::testing
