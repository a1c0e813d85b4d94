#include "base/atomic_file_write.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace fenwyrd {

namespace {

// A name beside the file that no other writer picks.
std::filesystem::path new_file_beside(const std::filesystem::path& file) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string suffix = ".new-" + std::to_string(generator() % 1'000'000'000'000ull);
  return file.parent_path() / (file.filename().native() + std::filesystem::path(suffix).native());
}

// A link named in place of the file is kept: its target is what gets replaced.
std::filesystem::path final_target(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(file, error)) return file;
  const auto target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

#ifdef _WIN32

using ErrorCode = DWORD;
constexpr ErrorCode ALREADY_EXISTS = ERROR_FILE_EXISTS;

std::string message_of(ErrorCode error) {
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

// 0, or the failure; created tells whether the new file exists and must go again on failure.
ErrorCode write_new_file(const std::filesystem::path& path, const std::string& text, bool& created) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  created = file != INVALID_HANDLE_VALUE;
  if (!created) return ::GetLastError();
  ErrorCode error = 0;
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    DWORD written = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!::WriteFile(file, text.data() + done, wanted, &written, nullptr))
      error = ::GetLastError();
    else
      done += written;
  }
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  return error;
}

ErrorCode rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return ::GetLastError();
}

void remove_file(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

#else

using ErrorCode = int;
constexpr ErrorCode ALREADY_EXISTS = EEXIST;

std::string message_of(ErrorCode error) { return std::generic_category().message(error); }

// 0, or the failure; created tells whether the new file exists and must go again on failure.
// The new file takes the old one's permissions and, where allowed, its owner, so a run as root
// over another user's home folder leaves that user's history theirs.
ErrorCode write_new_file(const std::filesystem::path& path, const std::string& text, const struct stat* old,
                         bool& created) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = file >= 0;
  if (!created) return errno;
  ErrorCode error = 0;
  if (old != nullptr) {
    if (::fchown(file, old->st_uid, old->st_gid) != 0) {
      // only root may give a file away; the permissions below still hold
    }
    if (::fchmod(file, old->st_mode & 07777) != 0) error = errno;
  }
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t written = ::write(file, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (error == 0 && ::fsync(file) != 0) error = errno;
  if (::close(file) != 0 && error == 0) error = errno;
  return error;
}

ErrorCode rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  // The rename itself reaches the disk with its folder.
  const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  return 0;
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

#endif

// For a name that is not a plain file: opened for writing and written through, as it stands.
std::optional<std::string> write_in_place(const std::filesystem::path& file, const std::string& text) {
#ifdef _WIN32
  std::FILE* stream = ::_wfopen(file.c_str(), L"wb");
#else
  std::FILE* stream = std::fopen(file.c_str(), "wb");
#endif
  // Some C libraries leave errno at 0 on a short write; the user still needs a reason.
  if (stream == nullptr) return std::generic_category().message(errno != 0 ? errno : EIO);
  errno = 0;
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
    error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return std::generic_category().message(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_file_content(const std::filesystem::path& given, const std::string& text) {
  const std::filesystem::path file = final_target(given);
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return write_in_place(file, text);
#else
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  // A device (/dev/full) or a folder must never be renamed over.
  if (exists && !S_ISREG(old.st_mode)) return write_in_place(file, text);
#endif
  for (;;) {
    const std::filesystem::path fresh = new_file_beside(file);
    bool created = false;
#ifdef _WIN32
    ErrorCode error = write_new_file(fresh, text, created);
#else
    ErrorCode error = write_new_file(fresh, text, exists ? &old : nullptr, created);
#endif
    if (!created && error == ALREADY_EXISTS) continue;
    if (error == 0) error = rename_over(fresh, file);
    if (error == 0) return std::nullopt;
    if (created) remove_file(fresh);
    return message_of(error);
  }
}

}  // namespace fenwyrd
