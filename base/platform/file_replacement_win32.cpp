/*
 * Does the Windows part of replacing a file: it looks at the name, writes and flushes a new file,
 * then moves that over the old one. Failures travel as GetLastError() codes, read directly after
 * the failing call before another can overwrite them, and 0 means success. They become words only
 * in system_error_message.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/platform/file_replacement.hpp"

namespace fenwyrd {

ReplacedFile inspect_replaced_file(const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // for a folder.
  return {.written_in_place =
              attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

SystemError write_new_file(const std::filesystem::path& path, const std::string& text, const ReplacedFile&,
                           bool& created) {
  // CREATE_NEW fails on a name already taken, which lets the caller try another; share mode 0
  // keeps others from opening the file while it is written.
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  created = file != INVALID_HANDLE_VALUE;
  if (!created) return ::GetLastError();
  DWORD error = 0;
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 GiB: 2.5 GiB
    // needs three writes.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!::WriteFile(file, text.data() + done, wanted, &written, nullptr))
      error = ::GetLastError();
    else
      done += written;
  }
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  // Closed after a failure too, and the first error is the one reported.
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  return error;
}

SystemError rename_new_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ::GetLastError();
}

void remove_new_file(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

bool is_name_taken(SystemError error) { return error == ERROR_FILE_EXISTS; }

std::string system_error_message(SystemError error) {
  // The same words as the C library's for the causes a user meets most.
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::generic_category().message(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::generic_category().message(ENOSPC);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::generic_category().message(ENOENT);
    default:
      return std::system_category().message(static_cast<int>(error));
  }
}

}  // namespace fenwyrd
