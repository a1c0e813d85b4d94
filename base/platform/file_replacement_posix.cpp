#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/platform/file_replacement.hpp"

namespace fenwyrd {

ReplacedFile inspect_replaced_file(const std::filesystem::path& file) {
  struct stat old {};
  if (::stat(file.c_str(), &old) != 0) return {};
  return {.written_in_place = !S_ISREG(old.st_mode),
          .exists = true,
          .owner = old.st_uid,
          .group = old.st_gid,
          .permissions = static_cast<std::uint32_t>(old.st_mode & 07777)};
}

// The new file takes the old one's permissions and, where allowed, its owner, so a run as root
// over another user's home folder leaves that user's history theirs.
SystemError write_new_file(const std::filesystem::path& path, const std::string& text,
                           const ReplacedFile& old, bool& created) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = file >= 0;
  if (!created) return errno;
  SystemError error = 0;
  if (old.exists) {
    if (::fchown(file, old.owner, old.group) != 0) {
      // only root may give a file away; the permissions below still hold
    }
    if (::fchmod(file, static_cast<mode_t>(old.permissions)) != 0) error = errno;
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

SystemError rename_new_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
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

void remove_new_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool is_name_taken(SystemError error) { return error == EEXIST; }

std::string system_error_message(SystemError error) {
  return std::generic_category().message(static_cast<int>(error));
}

}  // namespace fenwyrd
