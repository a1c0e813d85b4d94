#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <system_error>

#include "scan/platform/file_system.hpp"
#include "scan/platform/temporary_name.hpp"
#include "scan/platform/volume_abilities.hpp"

// Missing from mingw-w64's headers; the documented value.
#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif

namespace fenwyrd {

namespace {

// The flags GetVolumeInformationW tells for the volume that holds the path; false when it cannot.
bool volume_flags(const std::filesystem::path& path, DWORD& flags) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  wchar_t volume[MAX_PATH + 1] = {};
  if (error || !::GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) return false;
  return ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0;
}

}  // namespace

VolumeAbilities volume_abilities(const std::filesystem::path& folder) {
  VolumeAbilities abilities;
  DWORD flags = 0;
  // The system says what the volume can do; nothing need be written to ask it.
  if (!volume_flags(folder, flags)) return abilities;
  abilities.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
  abilities.hard_links = (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
  abilities.block_sharing = (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
  return abilities;
}

bool hard_links_allowed_by_probe(const std::filesystem::path& folder) {
  std::filesystem::path made;
  HANDLE file = INVALID_HANDLE_VALUE;
  do {
    made = folder / fresh_temporary_name();
    file = ::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  } while (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS);
  if (file == INVALID_HANDLE_VALUE) return true;
  ::CloseHandle(file);
  bool allowed = true;
  for (;;) {
    const std::filesystem::path linked = folder / fresh_temporary_name();
    if (::CreateHardLinkW(linked.c_str(), made.c_str(), nullptr)) {
      ::DeleteFileW(linked.c_str());
      break;
    }
    const DWORD refusal = ::GetLastError();
    if (refusal == ERROR_ALREADY_EXISTS) continue;
    allowed = refusal != ERROR_INVALID_FUNCTION && refusal != ERROR_NOT_SUPPORTED;
    break;
  }
  ::DeleteFileW(made.c_str());
  return allowed;
}

FolderPlace folder_place(const std::filesystem::path& folder) {
  // A volume mounted in a folder has a serial number of its own.
  const FileIdentity identity = read_status(folder).identity;
  return {identity.device, identity.file_id, identity.device};
}

}  // namespace fenwyrd
