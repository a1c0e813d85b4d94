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

// Sets or clears the immutable flag, which refuses even root; returns the system's message
// when the file system does not support it, empty on success.
inline std::string set_immutable(const std::filesystem::path& path, bool immutable) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return std::strerror(errno);
  int flags = 0;
  std::string failure;
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = std::strerror(errno);
  } else {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
  }
  ::close(descriptor);
  return failure;
}

}  // namespace fenwyrd::testing
#endif
