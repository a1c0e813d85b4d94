#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <bcrypt.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "base/path_text.hpp"
#include "scan/platform/cluster_ranges.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; this many lie before the Unix epoch.
constexpr std::int64_t TICKS_BEFORE_UNIX_EPOCH = 116'444'736'000'000'000;
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(error);
  return path_display_text(std::filesystem::path(std::move(text)));
}

[[noreturn]] void throw_error(DWORD error, const std::filesystem::path& path) {
  throw FileSystemError(system_message(error), path);
}

[[noreturn]] void throw_last_error(const std::filesystem::path& path) { throw_error(::GetLastError(), path); }

// The form handed to the system: past MAX_PATH, the extended-length form of the full path.
std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\")) return text;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return text;
  full = full.lexically_normal();
  full.make_preferred();
  const std::wstring& full_text = full.native();
  if (full_text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full_text.substr(2);
  return L"\\\\?\\" + full_text;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for reading the attributes, following reparse points unless told not to. Folders
// open too (FILE_FLAG_BACKUP_SEMANTICS).
HANDLE open_for_attributes(const std::filesystem::path& path, DWORD access, DWORD extra_flags = 0) {
  return ::CreateFileW(system_path(path).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
}

// A name of one entry in a folder: not empty, not "." or "..", no drive or root, no separator.
bool is_plain_name(const std::filesystem::path& component) {
  return !component.empty() && component != L"." && component != L".." && !component.has_root_path() &&
         component.native().find_first_of(L"\\/:") == std::wstring::npos;
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool same_file(const std::filesystem::path& first, const std::filesystem::path& second) {
  try {
    return read_status(first).identity == read_status(second).identity;
  } catch (const FileSystemError&) {
    return false;
  }
}

// DeleteFileW refuses a name whose file is read-only. Hard links share the attribute, so it is
// lifted for the moment of the deletion and put back for the file's other names.
void remove_read_only_name(const std::filesystem::path& path) {
  const Handle file(open_for_attributes(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.valid()) {
    if (is_missing(::GetLastError())) return;
    throw_last_error(path);
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
    throw_last_error(path);
  const DWORD attributes = basic.FileAttributes;
  basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic)) throw_last_error(path);
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool removed =
      ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
  const DWORD remove_error = ::GetLastError();
  basic.FileAttributes = attributes;
  const bool restored = ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic) != 0;
  const DWORD restore_error = ::GetLastError();
  if (!removed) throw_error(remove_error, path);
  if (!restored) throw_error(restore_error, path);
}

void remove_by_path(const std::filesystem::path& path) {
  const std::wstring name = system_path(path);
  if (::DeleteFileW(name.c_str())) return;
  const DWORD error = ::GetLastError();
  if (is_missing(error)) return;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    remove_read_only_name(path);
    return;
  }
  throw_error(error, path);
}

LinkAttempt link_by_path(const std::filesystem::path& existing, const std::filesystem::path& link_name) {
  std::wstring target = system_path(existing);
  // CreateHardLinkW on a symbolic link would link the link itself: name its target instead.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const Handle file(open_for_attributes(existing, FILE_READ_ATTRIBUTES));
    if (!file.valid()) throw_last_error(existing);
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (length == 0) throw_last_error(existing);
    std::wstring final_path(length, L'\0');
    const DWORD written =
        ::GetFinalPathNameByHandleW(file.get(), final_path.data(), length, FILE_NAME_NORMALIZED);
    if (written == 0 || written >= length) throw_last_error(existing);
    final_path.resize(written);
    target = final_path;
  }
  if (::CreateHardLinkW(system_path(link_name).c_str(), target.c_str(), nullptr))
    return {LinkCreation::created, {}};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {LinkCreation::name_exists, {}};
  if (error == ERROR_TOO_MANY_LINKS) return {LinkCreation::link_limit, system_message(error)};
  throw_error(error, link_name);
}

void rename_by_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    // Between two links of one file the rename has nothing to do, as on POSIX; Windows may still
    // refuse it (a read-only file cannot be replaced).
    if (same_file(from, to)) {
      remove_by_path(from);
      return;
    }
    throw_error(error, to);
  }
  // Some Windows versions report success between two links of one file and keep both names.
  if (::GetFileAttributesW(system_path(from).c_str()) != INVALID_FILE_ATTRIBUTES && same_file(from, to))
    remove_by_path(from);
}

// SHA-256 of a few bytes; false when the system cannot compute it. The provider is opened once:
// it is costly to open and serves every thread.
bool sha256_bytes(std::string bytes, std::array<unsigned char, 32>& digest) {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) opened = nullptr;
    return opened;
  }();
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) return false;
  const bool done = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(bytes.data()),
                                     static_cast<ULONG>(bytes.size()), 0) >= 0 &&
                    ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  ::BCryptDestroyHash(hash);
  return done;
}

// The owner SID and the DACL, which every name of a file shares, as a short digest. Left unknown
// (matching nothing) when the handle may not read them.
void read_access(HANDLE file, FileStatus& status) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  std::string bytes;
  if (owner != nullptr && ::IsValidSid(owner))
    bytes.append(static_cast<const char*>(owner), ::GetLengthSid(owner));
  // A missing DACL (everyone may do everything) differs from an empty one (nobody may).
  bytes += dacl != nullptr ? '\1' : '\0';
  if (dacl != nullptr) bytes.append(reinterpret_cast<const char*>(dacl), dacl->AclSize);
  ::LocalFree(descriptor);
  std::array<unsigned char, 32> digest{};
  if (!sha256_bytes(std::move(bytes), digest)) return;
  std::uint64_t owner_digest = 0;
  for (int i = 0; i < 8; ++i) owner_digest = (owner_digest << 8) | digest[static_cast<std::size_t>(i)];
  status.owner = owner_digest;
  status.access_known = true;
}

std::int64_t unix_ns(const FILETIME& time) {
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - TICKS_BEFORE_UNIX_EPOCH) * 100;
}

FileStatus status_of_handle(HANDLE file, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) throw_last_error(path);
  FileStatus status;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime) -
      TICKS_BEFORE_UNIX_EPOCH;
  // Rounded down, so that the nanoseconds stay within their second before 1970 too.
  std::int64_t seconds = ticks / TICKS_PER_SECOND;
  std::int64_t rest = ticks % TICKS_PER_SECOND;
  if (rest < 0) {
    --seconds;
    rest += TICKS_PER_SECOND;
  }
  status.modified_seconds = seconds;
  status.modified_nanoseconds = static_cast<std::uint32_t>(rest * 100);
  status.accessed_ns = unix_ns(info.ftLastAccessTime);
  // The change time is not in the handle's general information; a system that does not tell it
  // leaves it 0, which the digest cache never trusts.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      basic.ChangeTime.QuadPart != 0)
    status.changed_stamp =
        static_cast<std::uint64_t>((basic.ChangeTime.QuadPart - TICKS_BEFORE_UNIX_EPOCH) * 100);
  read_access(file, status);
  status.identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  status.link_count = info.nNumberOfLinks;
  status.is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The read-only attribute belongs to the file, not the name, like the access list.
  status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 1 : 0;
  // Only a handle opened on the reparse point itself can tell; one that followed it sees the target.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    status.is_symbolic_link = ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                              tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
  }
  return status;
}

// READ_CONTROL reads the owner and the DACL; a name that refuses it still tells the rest.
FileStatus status_of_path(const std::filesystem::path& path, DWORD extra_flags) {
  const Handle file(open_for_attributes(path, FILE_READ_ATTRIBUTES | READ_CONTROL, extra_flags));
  if (file.valid()) return status_of_handle(file.get(), path);
  if (::GetLastError() != ERROR_ACCESS_DENIED) throw_last_error(path);
  const Handle attributes_only(open_for_attributes(path, FILE_READ_ATTRIBUTES, extra_flags));
  if (!attributes_only.valid()) throw_last_error(path);
  return status_of_handle(attributes_only.get(), path);
}

}  // namespace

FileSystemError::FileSystemError(const std::string& system_message, const std::filesystem::path& path)
    : std::runtime_error(system_message + ": " + path_display_text(path)), system_message_(system_message) {}

FileStatus read_status(const std::filesystem::path& path) { return status_of_path(path, 0); }

FileStatus read_own_status(const std::filesystem::path& path) {
  return status_of_path(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::string name_text(const std::wstring& name) { return path_display_text(std::filesystem::path(name)); }

bool names_compare_without_case() { return true; }

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(system_path(folder / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root has no "." and "..", so an empty one matches nothing.
    if (error == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = ::GetFileAttributesW(system_path(folder).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return entries;
    }
    throw_error(error, folder);
  }
  for (;;) {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      EntryKind kind =
          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
      // A junction (mount point) is walked like a folder; only a symbolic link is a link.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          found.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
        kind = EntryKind::symbolic_link;
      // FILE_ATTRIBUTE_RECALL_ON_OPEN and FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS, which older
      // headers lack, and FILE_ATTRIBUTE_OFFLINE.
      constexpr DWORD NOT_ON_DISK = 0x00040000 | 0x00400000 | FILE_ATTRIBUTE_OFFLINE;
      entries.push_back({name, kind, (found.dwFileAttributes & NOT_ON_DISK) != 0});
    }
    if (!::FindNextFileW(search, &found)) {
      const DWORD error = ::GetLastError();
      ::FindClose(search);
      if (error != ERROR_NO_MORE_FILES) throw_error(error, folder);
      return entries;
    }
  }
}

OpenFolder::OpenFolder(const std::filesystem::path& folder)
    : path_(folder.empty() ? std::filesystem::path(L".") : folder),
      handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  // Held open without FILE_SHARE_DELETE, the folder cannot be renamed or swapped meanwhile.
  const HANDLE handle =
      ::CreateFileW(system_path(path_).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last_error(path_);
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

OpenFolder::OpenFolder(const std::filesystem::path& path, std::intptr_t handle,
                       std::vector<std::intptr_t> held)
    : path_(path), handle_(handle), held_(std::move(held)) {}

OpenFolder::~OpenFolder() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  for (const std::intptr_t folder : held_) ::CloseHandle(reinterpret_cast<HANDLE>(folder));
}

std::unique_ptr<OpenFolder> OpenFolder::open_below(const std::filesystem::path& relative) const {
  std::filesystem::path reached = path_;
  std::vector<std::intptr_t> held;
  const auto close_held_folders = [&] {
    for (const std::intptr_t folder : held) ::CloseHandle(reinterpret_cast<HANDLE>(folder));
  };
  // Each component is opened on itself, never through a reparse point, and held open without
  // FILE_SHARE_DELETE: the path cannot be redirected below it while it stays open.
  const auto open_reached = [&] {
    return ::CreateFileW(system_path(reached).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  for (const auto& component : relative) {
    if (!is_plain_name(component)) {
      close_held_folders();
      return nullptr;
    }
    reached /= component;
    const HANDLE folder = open_reached();
    if (folder == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      close_held_folders();
      throw_error(error, reached);
    }
    held.push_back(reinterpret_cast<std::intptr_t>(folder));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info)) {
      const DWORD error = ::GetLastError();
      close_held_folders();
      throw_error(error, reached);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      close_held_folders();
      return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      close_held_folders();
      throw_error(ERROR_DIRECTORY, reached);
    }
  }
  if (held.empty()) {
    const HANDLE folder = open_reached();
    if (folder == INVALID_HANDLE_VALUE) throw_last_error(reached);
    held.push_back(reinterpret_cast<std::intptr_t>(folder));
  }
  const std::intptr_t handle = held.back();
  held.pop_back();
  return std::unique_ptr<OpenFolder>(new OpenFolder(reached, handle, std::move(held)));
}

std::unique_ptr<InputFile> OpenFolder::open_entry(const std::filesystem::path& name) const {
  const std::filesystem::path path = path_ / name;
  const HANDLE file =
      ::CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  std::unique_ptr<InputFile> input(new InputFile(path, reinterpret_cast<std::intptr_t>(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) throw_last_error(path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) throw_error(ERROR_CANT_ACCESS_FILE, path);
  return input;
}

std::unique_ptr<OutputFile> OpenFolder::create_file(const std::filesystem::path& name) const {
  const std::filesystem::path path = path_ / name;
  const HANDLE file =
      ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
    throw_error(error, path);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(path, reinterpret_cast<std::intptr_t>(file)));
}

FileIdentity OpenFolder::identity() const {
  return status_of_handle(reinterpret_cast<HANDLE>(handle_), path_).identity;
}

FileStatus OpenFolder::entry_status(const std::filesystem::path& name, bool follow_links) const {
  return follow_links ? read_status(path_ / name) : read_own_status(path_ / name);
}

LinkAttempt OpenFolder::create_hard_link(const std::filesystem::path& existing,
                                         const std::filesystem::path& name) const {
  return link_by_path(existing, path_ / name);
}

void OpenFolder::rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const {
  rename_by_path(path_ / from, path_ / to);
}

void OpenFolder::remove_name(const std::filesystem::path& name) const { remove_by_path(path_ / name); }

InputFile::InputFile(const std::filesystem::path& path)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  const HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

InputFile::~InputFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t InputFile::read(void* buffer, std::size_t size) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD count = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &count, nullptr))
    throw_last_error(path_);
  return count;
}

FileStatus InputFile::status() const { return status_of_handle(reinterpret_cast<HANDLE>(handle_), path_); }

PositionedFile::PositionedFile(const std::filesystem::path& path)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  const HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

PositionedFile::~PositionedFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t PositionedFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD count = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, wanted, &count,
                    &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw_last_error(path_);
    }
    if (count == 0) break;
    done += count;
  }
  return done;
}

// Windows tells no such thing cheaply; every read then counts as one that reaches the disk.
bool PositionedFile::fully_cached(std::uint64_t) { return false; }

FileStatus PositionedFile::status() const {
  return status_of_handle(reinterpret_cast<HANDLE>(handle_), path_);
}

// Windows reads ahead of sequential reads by itself; there is no call to ask for a range.
void PositionedFile::will_need(std::uint64_t, std::uint64_t) {}

// Windows refuses to rename over a name that is held open, so nothing is ever held.
bool frees_content_slowly(const std::filesystem::path&) { return false; }

// Windows has one handle table per process.
void keep_own_open_files() {}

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
  return answered && returned >= sizeof penalty && penalty.IncursSeekPenalty;
}

// Reading through a handle updates no access time that anyone relies on: NTFS keeps it lazily,
// and mostly not at all.
AccessTimesKept::AccessTimesKept() = default;

AccessTimesKept::~AccessTimesKept() = default;

std::uint64_t hard_link_limit(const std::filesystem::path& file) {
  constexpr auto UNKNOWN = std::numeric_limits<std::uint64_t>::max();
  wchar_t volume[MAX_PATH + 1] = {};
  wchar_t file_system[MAX_PATH + 1] = {};
  std::error_code error;
  const auto full = std::filesystem::absolute(file, error);
  if (error || !::GetVolumePathNameW(full.c_str(), volume, MAX_PATH) ||
      !::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH))
    return UNKNOWN;
  // NTFS gives a file at most 1024 names; other file systems are not foreseen.
  return std::wstring_view(file_system) == L"NTFS" ? 1024 : UNKNOWN;
}

// An open handle would make Windows refuse the rename over the name, so nothing is held.
std::intptr_t hold_open(const std::filesystem::path&) { return -1; }

void close_held(std::intptr_t) {}

bool can_hold_open() { return false; }

namespace {

constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

LARGE_INTEGER file_time(std::int64_t ns) {
  LARGE_INTEGER time{};
  time.QuadPart = ns / 100 + TICKS_BEFORE_UNIX_EPOCH;
  return time;
}

HANDLE output_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileStatus read_status(const std::filesystem::path& path, FileMetadata& metadata) {
  const auto read = [&](HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) throw_last_error(path);
    metadata.permissions = info.dwFileAttributes & KEPT_ATTRIBUTES;
    metadata.owner = 0;
    metadata.group = 0;
    metadata.accessed_ns = unix_ns(info.ftLastAccessTime);
    metadata.modified_ns = unix_ns(info.ftLastWriteTime);
    return status_of_handle(file, path);
  };
  // READ_CONTROL reads the owner and the DACL, as read_status does.
  {
    const Handle file(open_for_attributes(path, FILE_READ_ATTRIBUTES | READ_CONTROL));
    if (file.valid()) return read(file.get());
    if (::GetLastError() != ERROR_ACCESS_DENIED) throw_last_error(path);
  }
  const Handle file(open_for_attributes(path, FILE_READ_ATTRIBUTES));
  if (!file.valid()) throw_last_error(path);
  return read(file.get());
}

VolumeSpace volume_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(system_path(path).c_str(), &available, &total, &free)) throw_last_error(path);
  VolumeSpace space{available.QuadPart, 4096};
  wchar_t volume[MAX_PATH + 1] = {};
  std::error_code error;
  const auto full = std::filesystem::absolute(path, error);
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!error && ::GetVolumePathNameW(full.c_str(), volume, MAX_PATH) &&
      ::GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters) &&
      sectors_per_cluster * bytes_per_sector != 0)
    space.block_size = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  return space;
}

OutputFile::OutputFile(const std::filesystem::path& path)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  const HANDLE file =
      ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

OutputFile::OutputFile(const std::filesystem::path& path, Appending appending)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  // Without FILE_WRITE_DATA every write goes to the end of the file, as one piece.
  const HANDLE file = ::CreateFileW(
      system_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
      appending == Appending::to_new ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
  written_from_threads_ = appending == Appending::to_new;
}

std::unique_ptr<OutputFile> OutputFile::open_for_append(const std::filesystem::path& path) {
  return std::unique_ptr<OutputFile>(new OutputFile(path, Appending::to_existing));
}

std::unique_ptr<OutputFile> OutputFile::create_for_append(const std::filesystem::path& path) {
  return std::unique_ptr<OutputFile>(new OutputFile(path, Appending::to_new));
}

OutputFile::~OutputFile() {
  if (output_handle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(output_handle(handle_));
}

namespace {

// Appends from threads at once are not shown to land whole here (under Wine two threads' lines
// landed on one place): the writes of a file made for them take turns.
std::mutex appends_from_threads;

}  // namespace

void OutputFile::write(const void* buffer, std::size_t size) {
  std::unique_lock<std::mutex> turn;
  if (written_from_threads_) turn = std::unique_lock(appends_from_threads);
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD count = 0;
    if (!::WriteFile(output_handle(handle_), bytes, wanted, &count, nullptr)) throw_last_error(path_);
    bytes += count;
    size -= count;
  }
}

void OutputFile::sync() {
  if (!::FlushFileBuffers(output_handle(handle_))) throw_last_error(path_);
}

void OutputFile::sync_data() {
  if (!::FlushFileBuffers(output_handle(handle_))) throw_last_error(path_);
}

void OutputFile::set_metadata(const FileMetadata& metadata) {
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime = file_time(metadata.accessed_ns);
  basic.LastWriteTime = file_time(metadata.modified_ns);
  basic.FileAttributes = metadata.permissions & KEPT_ATTRIBUTES;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(output_handle(handle_), FileBasicInfo, &basic, sizeof basic))
    throw_last_error(path_);
}

FileIdentity OutputFile::identity() const { return status_of_handle(output_handle(handle_), path_).identity; }

void OutputFile::close() {
  const HANDLE file = output_handle(handle_);
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!::CloseHandle(file)) throw_last_error(path_);
}

bool others_may_write(const FileStatus&) { return false; }

void remove_file(const std::filesystem::path& path) { remove_by_path(path); }

std::uint64_t random_u64() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

// Block sharing: ReFS (a Dev Drive among them) counts references to its clusters and duplicates
// extents from one file into another, built here from the system's documentation. The names are
// missing from mingw-w64's headers; the values are the documented ones.
#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif
#ifndef ERROR_BLOCK_TOO_MANY_REFERENCES
#define ERROR_BLOCK_TOO_MANY_REFERENCES 347L
#endif
#ifndef FSCTL_DUPLICATE_EXTENTS_TO_FILE
#define FSCTL_DUPLICATE_EXTENTS_TO_FILE \
  CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#endif

namespace {

struct DuplicateExtentsData {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

// The root of the volume that holds the path, and its flags and cluster size; false when the
// system does not tell.
struct VolumeOfFile {
  DWORD flags = 0;
  std::uint64_t cluster_size = 0;
};
bool volume_of_file(const std::filesystem::path& path, VolumeOfFile& volume) {
  std::error_code error;
  const auto full = std::filesystem::absolute(path, error);
  wchar_t root[MAX_PATH + 1] = {};
  if (error || !::GetVolumePathNameW(full.c_str(), root, MAX_PATH) ||
      !::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &volume.flags, nullptr, 0))
    return false;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    volume.cluster_size = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  return true;
}

// Still the file that was compared: the same file, size and modification time.
bool same_as_compared(const FileStatus& now, const FileStatus& compared) {
  return now.identity == compared.identity && now.size == compared.size &&
         now.modified_seconds == compared.modified_seconds &&
         now.modified_nanoseconds == compared.modified_nanoseconds;
}

bool means_unsupported(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SAME_DEVICE ||
         error == ERROR_BLOCK_TOO_MANY_REFERENCES;
}

BlockSharingAttempt sharing_failed(DWORD error, const std::filesystem::path& path) {
  return {BlockSharing::failed, 0, FileSystemError(system_message(error), path).what()};
}

// The SHA-256 of everything the handle reads from the start on.
bool digest_through(HANDLE file, Digest& digest) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  Sha256 sha;
  std::vector<unsigned char> block(HASH_BLOCK_SIZE);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) return false;
    if (read == 0) break;
    sha.add(block.data(), read);
  }
  digest = sha.finish();
  return true;
}

}  // namespace

bool can_share_blocks(const std::filesystem::path& file) {
  VolumeOfFile volume;
  return volume_of_file(file, volume) && (volume.flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
}

// The system copies references without comparing any byte, so the safety lies in the handles:
// both files are held against every other writer from the status check until the duplicate has
// been read back.
BlockSharingAttempt share_blocks(const BlockSharingPair& pair) {
  VolumeOfFile volume;
  if (!volume_of_file(pair.duplicate, volume) || (volume.flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) == 0 ||
      volume.cluster_size == 0)
    return {BlockSharing::unsupported, 0, {}};
  const Handle kept(::CreateFileW(system_path(pair.kept).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!kept.valid()) return sharing_failed(::GetLastError(), pair.kept);
  const Handle duplicate(::CreateFileW(system_path(pair.duplicate).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
  if (!duplicate.valid()) return sharing_failed(::GetLastError(), pair.duplicate);
  // Nothing done through this handle moves the duplicate's times.
  const FILETIME keep_time{0xFFFFFFFF, 0xFFFFFFFF};
  ::SetFileTime(duplicate.get(), nullptr, &keep_time, &keep_time);
  try {
    if (!same_as_compared(status_of_handle(kept.get(), pair.kept), pair.kept_status) ||
        !same_as_compared(status_of_handle(duplicate.get(), pair.duplicate), pair.duplicate_status) ||
        pair.duplicate_status.size != pair.kept_status.size)
      return {BlockSharing::differs, 0, {}};
  } catch (const FileSystemError& error) {
    return {BlockSharing::failed, 0, error.what()};
  }
  // A sparse source needs a sparse destination; the duplicate's attributes are not changed for it.
  BY_HANDLE_FILE_INFORMATION kept_info{}, duplicate_info{};
  if (!::GetFileInformationByHandle(kept.get(), &kept_info))
    return sharing_failed(::GetLastError(), pair.kept);
  if (!::GetFileInformationByHandle(duplicate.get(), &duplicate_info))
    return sharing_failed(::GetLastError(), pair.duplicate);
  if ((kept_info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) >
      (duplicate_info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE))
    return {BlockSharing::unsupported, 0, {}};
  BlockSharingAttempt attempt{BlockSharing::shared, 0, {}};
  for (const ClusterRange& range : cluster_ranges(pair.kept_status.size, volume.cluster_size)) {
    DuplicateExtentsData request{};
    request.FileHandle = kept.get();
    request.SourceFileOffset.QuadPart = static_cast<LONGLONG>(range.offset);
    request.TargetFileOffset.QuadPart = static_cast<LONGLONG>(range.offset);
    request.ByteCount.QuadPart = static_cast<LONGLONG>(range.length);
    DWORD returned = 0;
    if (!::DeviceIoControl(duplicate.get(), FSCTL_DUPLICATE_EXTENTS_TO_FILE, &request, sizeof request,
                           nullptr, 0, &returned, nullptr)) {
      const DWORD error = ::GetLastError();
      // Nothing shared yet: the volume or this pair cannot. Part-way, the rest is told as failed;
      // what was shared holds the same bytes, read back below either way.
      if (means_unsupported(error) && attempt.bytes_shared == 0) return {BlockSharing::unsupported, 0, {}};
      attempt = sharing_failed(error, pair.duplicate);
      break;
    }
    attempt.bytes_shared += std::min(range.length, pair.kept_status.size - range.offset);
  }
  Digest read_back{};
  if (!digest_through(duplicate.get(), read_back)) {
    const DWORD error = ::GetLastError();
    return {BlockSharing::failed, attempt.bytes_shared,
            FileSystemError(system_message(error), pair.duplicate).what()};
  }
  if (read_back != pair.digest)
    return {
        BlockSharing::failed, attempt.bytes_shared,
        FileSystemError("shared blocks read back differ from the compared content", pair.duplicate).what()};
  return attempt;
}

// Windows tells no physical places of a file's clusters: nothing counts as shared before.
std::vector<MappedExtent> extent_map(const std::filesystem::path&) { return {}; }
SharedExtents shared_extents(std::span<const MappedExtent>, std::span<const MappedExtent>) { return {}; }
SharedExtents shared_extents(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

std::vector<StoredExtent> stored_extents(const std::filesystem::path&) { return {}; }

}  // namespace fenwyrd
