#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#endif

namespace fenwyrd::testing {

// What makes two names one file, read without the engine's own file-system layer.
struct LinkStatus {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t link_count = 0;
};

// Follows a symbolic link. On Windows the count comes from the file's handle: the C runtime
// behind std::filesystem::hard_link_count says 1 whatever the count.
inline LinkStatus link_status(const std::filesystem::path& path) {
#ifdef _WIN32
  const auto name = path.u8string();  // path.string() throws on names outside the code page
  const std::string shown(name.begin(), name.end());
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + shown);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = ::GetFileInformationByHandle(file, &information) != 0;
  ::CloseHandle(file);
  if (!read) throw std::runtime_error("cannot read the status of " + shown);
  return {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
          information.nNumberOfLinks};
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_nlink)};
#endif
}

// The number of names of a file as the system counts them.
inline std::uint64_t link_count(const std::filesystem::path& path) { return link_status(path).link_count; }

}  // namespace fenwyrd::testing
