/*
 * Finds the volume that holds a file, turns its root into a device name and asks that device
 * whether seeks cost time. A step that fails on the way gives false, the same answer as for a disk
 * without the penalty.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "scan/disk_kind.hpp"

namespace fenwyrd {

bool incurs_seek_penalty(const std::filesystem::path& file) {
  // The volume that holds the file, opened without access rights: enough for the query.
  wchar_t volume[MAX_PATH + 1] = {};
  std::error_code error;
  const auto full = std::filesystem::absolute(file, error);
  if (error || !::GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) return false;
  std::wstring device = volume;
  if (!device.empty() && device.back() == L'\\') device.pop_back();
  if (device.size() == 2 && device[1] == L':')
    device = L"\\\\.\\" + device;
  else
    return false;  // a mounted folder or a share: unknown
  const HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  const BOOL answered = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                          &penalty, sizeof penalty, &returned, nullptr);
  ::CloseHandle(handle);
  // The field counts only when the driver filled the whole structure.
  return answered && returned >= sizeof penalty && penalty.IncursSeekPenalty;
}

}  // namespace fenwyrd
