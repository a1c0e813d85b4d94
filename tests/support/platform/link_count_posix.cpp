/*
 * Reads device, inode and link count with stat, which follows symbolic links, so a link reports
 * its target; a failure throws with errno's reason.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tests/support/link_count.hpp"

namespace fenwyrd::testing {

LinkStatus link_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_nlink)};
}

}  // namespace fenwyrd::testing
