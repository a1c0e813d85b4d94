/*
 * Reads and changes file metadata with direct POSIX calls, so tests can compare times to the
 * nanosecond and read content without disturbing the access time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

bool system_status(const std::filesystem::path& path, SystemStatus& status, bool follow) {
  struct stat info {};
  // On failure status keeps what it held.
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return false;
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.file_id = static_cast<std::uint64_t>(info.st_ino);
  status.link_count = static_cast<std::uint64_t>(info.st_nlink);
  // Seconds and nanoseconds joined in one count: 2 s and 5 ns give 2000000005.
  status.modified_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
  status.accessed_ns = info.st_atim.tv_sec * 1'000'000'000LL + info.st_atim.tv_nsec;
  status.changed_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
  status.owner = info.st_uid;
  status.group = info.st_gid;
  status.folder = S_ISDIR(info.st_mode);
  return true;
}

bool set_access_seconds(const std::filesystem::path& path, std::int64_t seconds) {
  // The first entry is the access time, the second the modification time, which UTIME_OMIT leaves
  // alone.
  const struct timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string read_without_access(const std::filesystem::path& path) {
#ifdef O_NOATIME
  const int file = ::open(path.c_str(), O_RDONLY | O_NOATIME);
  // Linux refuses O_NOATIME to an ordinary user who does not own the file, so a plain read takes
  // over; that one may move the access time.
  if (file < 0) return read_file(path);
  std::string content;
  char block[65536];
  for (ssize_t got; (got = ::read(file, block, sizeof block)) > 0;)
    content.append(block, static_cast<std::size_t>(got));
  ::close(file);
  return content;
#else
  return read_file(path);
#endif
}

}  // namespace fenwyrd::testing
