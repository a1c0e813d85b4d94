#pragma once

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace fenwyrd::testing {

// Sets or clears an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL), which refuses even root; returns
// the system's message when the file system does not support it, empty on success.
inline std::string set_inode_flag(const std::filesystem::path& path, int flag, bool set) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return std::strerror(errno);
  int flags = 0;
  std::string failure;
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = std::strerror(errno);
  } else {
    flags = set ? (flags | flag) : (flags & ~flag);
    if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
  }
  ::close(descriptor);
  return failure;
}

inline std::string set_immutable(const std::filesystem::path& path, bool immutable) {
  return set_inode_flag(path, FS_IMMUTABLE_FL, immutable);
}

// An append-only folder takes new names but refuses to remove or replace any.
inline std::string set_append_only(const std::filesystem::path& path, bool append_only) {
  return set_inode_flag(path, FS_APPEND_FL, append_only);
}

}  // namespace fenwyrd::testing
#endif
