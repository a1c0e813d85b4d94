/*
 * Identifies a file by volume serial number and file index and reads its link count, through a
 * handle opened for attributes only; failures throw with the path as UTF-8.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

#include "tests/support/link_count.hpp"

namespace fenwyrd::testing {

LinkStatus link_status(const std::filesystem::path& path) {
  const auto name = path.u8string();  // path.string() throws on names outside the code page
  const std::string shown(name.begin(), name.end());
  // Backup semantics let this open folders too.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + shown);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = ::GetFileInformationByHandle(file, &information) != 0;
  ::CloseHandle(file);
  if (!read) throw std::runtime_error("cannot read the status of " + shown);
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32: high 1
  // and low 2 give 4294967298.
  return {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
          information.nNumberOfLinks};
}

}  // namespace fenwyrd::testing
