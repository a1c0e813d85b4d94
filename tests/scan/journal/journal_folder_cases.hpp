#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace fenwyrd {

struct FolderCase {
  const char* name;
  std::optional<std::filesystem::path> home;  // HOME, or USERPROFILE on Windows
  std::optional<std::filesystem::path> data;  // XDG_DATA_HOME, or LOCALAPPDATA on Windows
  bool in_account_home;  // expected is relative to the home folder the system keeps for the user
  std::filesystem::path expected;
};

inline void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

// A replaced path's name, and whether the journal can keep it as text (otherwise as the hex of
// its native units).
struct NameCase {
  const char* name;
  std::filesystem::path::string_type file_name;
  bool as_text;
};

inline void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// The cases of this system, defined in platform/.
std::vector<FolderCase> default_journal_folder_cases();
std::vector<NameCase> journal_path_cases();

}  // namespace fenwyrd
