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

// The flags and the file system's name GetVolumeInformationW tells for the volume that holds the
// path; false when it cannot.
bool volume_information(const std::filesystem::path& path, DWORD& flags, std::wstring& file_system) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  wchar_t volume[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  if (error || !::GetVolumePathNameW(full.c_str(), volume, MAX_PATH) ||
      !::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, name, MAX_PATH))
    return false;
  file_system = name;
  return true;
}

// File systems that have no hard links whatever their driver says.
bool takes_no_links(const std::wstring& file_system) {
  return file_system == L"FAT" || file_system == L"FAT32" || file_system == L"exFAT" ||
         file_system == L"CDFS";
}

}  // namespace

VolumeAbilities volume_abilities(const std::filesystem::path& folder) {
  VolumeAbilities abilities;
  DWORD flags = 0;
  std::wstring file_system;
  // The system tells it all, so nothing is written to ask, not even by a preview.
  if (!volume_information(folder, flags, file_system)) return abilities;
  abilities.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
  // Not every driver that takes links says so (Wine's drives say nothing of them): silence counts
  // against links only on the kinds that have none.
  abilities.hard_links = (flags & FILE_SUPPORTS_HARD_LINKS) != 0 || !takes_no_links(file_system);
  abilities.block_sharing = (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
  return abilities;
}

bool hard_links_allowed_by_probe(const std::filesystem::path& folder) {
  // The names made and removed move the folder's times; they are given back afterwards.
  struct ProbedFolder {
    HANDLE handle;
    FILETIME times[2]{};
    bool times_known = false;
    ~ProbedFolder() {
      if (handle == INVALID_HANDLE_VALUE) return;
      if (times_known) ::SetFileTime(handle, nullptr, &times[0], &times[1]);
      ::CloseHandle(handle);
    }
  } probed{::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (probed.handle != INVALID_HANDLE_VALUE)
    probed.times_known = ::GetFileTime(probed.handle, nullptr, &probed.times[0], &probed.times[1]) != 0;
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
