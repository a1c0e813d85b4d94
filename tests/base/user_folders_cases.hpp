#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace fenwyrd {

// One environment and the folders it gives.
struct FoldersCase {
  const char* name;
  std::optional<std::filesystem::path> home;   // HOME, or USERPROFILE on Windows
  std::optional<std::filesystem::path> data;   // XDG_DATA_HOME, or LOCALAPPDATA on Windows
  std::optional<std::filesystem::path> cache;  // XDG_CACHE_HOME; not read on Windows
  // The expected folders are relative to the home folder the password database names, or on
  // Windows to the profile the system keeps for the user.
  bool in_account_home;
  std::filesystem::path expected_home;
  std::filesystem::path expected_data;
  std::filesystem::path expected_cache;
};

inline void PrintTo(const FoldersCase& c, std::ostream* out) { *out << c.name; }

// The environments of this system, defined in platform/.
std::vector<FoldersCase> user_folders_cases();

}  // namespace fenwyrd
