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
#endif

namespace fenwyrd::testing {

// The number of names of a file as the system counts them (the C runtime behind
// std::filesystem::hard_link_count says 1 on Windows whatever the count).
inline std::uint64_t link_count(const std::filesystem::path& path) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = ::GetFileInformationByHandle(file, &information) != 0;
  ::CloseHandle(file);
  if (!read) throw std::runtime_error("cannot read the status of " + path.string());
  return information.nNumberOfLinks;
#else
  return std::filesystem::hard_link_count(path);
#endif
}

}  // namespace fenwyrd::testing
