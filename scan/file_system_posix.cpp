/*
 * Wraps POSIX file calls, turning their failures into exceptions that carry the system's message
 * and the path. OpenFolder and InputFile each own one descriptor from constructor to destructor.
 * OpenFolder's operations resolve relative names against that descriptor, so they keep acting on
 * the same folder even if its path is renamed or replaced meanwhile. A few error codes are
 * ordinary answers here and do not throw as the rest do.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "scan/file_system.hpp"
#include "scan/path_text.hpp"

namespace fenwyrd {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw FileSystemError(std::generic_category().message(error), path);
}

FileStatus status_from(const struct stat& info) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(info.st_size);
  // Seconds and nanoseconds become one signed count: 2 s and 5 ns give 2000000005.
  status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  status.link_count = static_cast<std::uint64_t>(info.st_nlink);
  status.is_folder = S_ISDIR(info.st_mode);
  return status;
}

}  // namespace

FileSystemError::FileSystemError(const std::string& system_message, const std::filesystem::path& path)
    : std::runtime_error(system_message + ": " + path_display_text(path)) {}

FileStatus read_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno(errno, path);
  return status_from(info);
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) throw_errno(errno, folder);
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and it is
    // left untouched at the end, so it must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // Saved first, because closedir may overwrite errno.
      const int error = errno;
      ::closedir(listing);
      if (error != 0) throw_errno(error, folder);
      return entries;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type out of the listing; ask without following links.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    // Sockets, pipes and devices count as files too; an entry stays unknown only when the status
    // call above failed as well.
    const EntryKind kind = type == DT_DIR       ? EntryKind::folder
                           : type == DT_LNK     ? EntryKind::symbolic_link
                           : type == DT_UNKNOWN ? EntryKind::unknown
                                                : EntryKind::file;
    entries.push_back({name, kind});
  }
}

// An empty path, such as the parent of a bare file name, stands for the current directory.
OpenFolder::OpenFolder(const std::filesystem::path& folder)
    : path_(folder.empty() ? "." : folder), handle_(-1) {
  // Following a link here is harmless: each entry is checked through this descriptor before use.
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path_);
  handle_ = descriptor;
}

OpenFolder::~OpenFolder() { ::close(static_cast<int>(handle_)); }

FileIdentity OpenFolder::identity() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) throw_errno(errno, path_);
  return status_from(info).identity;
}

FileStatus OpenFolder::entry_status(const std::filesystem::path& name, bool follow_links) const {
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    throw_errno(errno, path_ / name);
  return status_from(info);
}

bool OpenFolder::create_hard_link(const std::filesystem::path& existing,
                                  const std::filesystem::path& name) const {
  // link() does not follow a symbolic link on Linux; the new name must reach the target.
  if (::linkat(AT_FDCWD, existing.c_str(), static_cast<int>(handle_), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  // linkat never replaces an existing entry, so a taken name is reported as false and that entry
  // stays as it was.
  if (errno == EEXIST) return false;
  // A full link count has its own exception type, so that a caller can tell it from other
  // failures.
  if (errno == EMLINK) throw LinkLimitReached(std::generic_category().message(errno), existing);
  throw_errno(errno, path_ / name);
}

// Replaces an existing target in one step, so the target name is never missing in between. When
// both names already link to the same file, renameat succeeds without doing anything and the
// source name remains.
void OpenFolder::rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const {
  const int folder = static_cast<int>(handle_);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) throw_errno(errno, path_ / to);
}

void OpenFolder::remove_name(const std::filesystem::path& name) const {
  // A name that is already gone counts as removed. With flags of 0 a folder is refused.
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0 && errno != ENOENT)
    throw_errno(errno, path_ / name);
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

std::size_t InputFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer, size);
    // May be less than size; zero means the end of the file when size is not zero.
    if (count >= 0) return static_cast<std::size_t>(count);
    // A signal that interrupts the call before any data arrives only causes another try.
    if (errno != EINTR) throw_errno(errno, path_);
  }
}

std::uint64_t random_u64() {
  // One generator per thread, seeded at that thread's first call, so callers share no state and
  // need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace fenwyrd
