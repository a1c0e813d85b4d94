#pragma once

// The system's side of replace_file_content (base/atomic_file_write.hpp): the new file beside
// the old one, written through to the disk and renamed over it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace fenwyrd {

// errno, or GetLastError() on Windows; 0 for none.
using SystemError = std::int64_t;

// What the name to be replaced stands for now.
struct ReplacedFile {
  // A device (/dev/full) or a folder: never renamed over, but written in place.
  bool written_in_place = false;
  // The old file's owner, group and permissions, which the new one takes over; kept where the
  // system has them (not on Windows).
  bool exists = false;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t permissions = 0;
};

ReplacedFile inspect_replaced_file(const std::filesystem::path& file);

// 0, or the failure; created tells whether the new file exists and must go again on failure.
SystemError write_new_file(const std::filesystem::path& path, const std::string& text,
                           const ReplacedFile& old, bool& created);

// Renames the new file over the old one, so that the rename itself reaches the disk.
SystemError rename_new_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

void remove_new_file(const std::filesystem::path& path);

// The failure was a name already taken.
bool is_name_taken(SystemError error);

std::string system_error_message(SystemError error);

}  // namespace fenwyrd
