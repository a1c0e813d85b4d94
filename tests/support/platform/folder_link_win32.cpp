/*
 * Makes a junction: creates an empty folder, then turns it into a mount point by handing the file
 * system a hand-built reparse buffer. A step that fails returns its reason as text, and an empty
 * string means success. The result is checked twice, for the reparse attribute and for leading to
 * the target.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "tests/support/folder_link.hpp"

namespace fenwyrd::testing {

std::string make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_directory(link, error);
  if (error) return "cannot create the junction's folder: " + error.message();
  // Backup semantics are needed to open a folder at all, and the reparse flag opens the folder
  // itself rather than what it leads to.
  const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return "cannot open the junction's folder: " + std::to_string(::GetLastError());
  // The mount point form of REPARSE_DATA_BUFFER, which only the driver kit's headers declare.
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // Eight header bytes, eight for the four name fields, then both names with terminators. Zero
  // filling supplies the terminators and the reserved field. For C:\t the names take (8 + 1 + 4 +
  // 1) * 2 = 28 bytes, the buffer 44, the data length is 36 and the print name starts at 18.
  std::vector<unsigned char> buffer(8 + 8 + names_bytes, 0);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof word);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + names_bytes);                             // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              print.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const bool set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  // Read before CloseHandle, which may change the last error.
  const DWORD set_error = ::GetLastError();
  ::CloseHandle(folder);
  if (!set) return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(set_error);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return "the junction was not made (Wine)";
  std::error_code unreachable;
  if (!std::filesystem::equivalent(link, target, unreachable) || unreachable)
    return "the link does not lead to its target here";
  return {};
}

}  // namespace fenwyrd::testing
