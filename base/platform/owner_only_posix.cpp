/*
 * Replaces the permission bits of a path, ignoring any failure.
 */
#include "base/platform/owner_only.hpp"

#include <system_error>

namespace fenwyrd {

void keep_to_owner(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return;
  // A folder needs the execute bit to be entered: 0700 there, 0600 otherwise.
  const fs::perms wanted =
      fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, wanted, fs::perm_options::replace, error);
}

}  // namespace fenwyrd
