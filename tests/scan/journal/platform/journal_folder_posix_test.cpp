/*
 * Supplies the POSIX rows for the journal folder and path name cases, as two independent tables of
 * inputs and expected results.
 */
#include <filesystem>
#include <optional>
#include <string>

#include "tests/scan/journal/journal_folder_cases.hpp"

namespace fenwyrd {

namespace fs = std::filesystem;

std::vector<FolderCase> default_journal_folder_cases() {
  // A relative second path counts as none, and an empty home as unset: "d" with home "/h" gives
  // /h/.local/share/fenwyrd/runs.
  return {FolderCase{"AbsoluteXdg", fs::path("/h"), fs::path("/d"), false, "/d/fenwyrd/runs"},
          FolderCase{"HomeOnly", fs::path("/h"), std::nullopt, false, "/h/.local/share/fenwyrd/runs"},
          FolderCase{"RelativeXdgIsIgnored", fs::path("/h"), fs::path("d"), false,
                     "/h/.local/share/fenwyrd/runs"},
          // Below the home folder the history takes too, never below the current folder.
          FolderCase{"HomeUnset", std::nullopt, std::nullopt, true, ".local/share/fenwyrd/runs"},
          FolderCase{"HomeEmpty", fs::path(""), fs::path("d"), true, ".local/share/fenwyrd/runs"}};
}

std::vector<NameCase> journal_path_cases() {
  // Only well-formed UTF-8 is expected to pass: A4 cannot start a sequence, FF never occurs, ED A0
  // 80 would decode to surrogate U+D800, and C0 AF spells 2F in two bytes.
  return {NameCase{"Plain", "plain.jpg", true},
          NameCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87.jpg", true},
          NameCase{"Big5", "\xA4\xA4\xA4\xE5.jpg", false},
          NameCase{"StrayByte", "a\xFF.jpg", false},
          NameCase{"EncodedSurrogate", "\xED\xA0\x80.jpg", false},
          NameCase{"Overlong", "\xC0\xAF.jpg", false}};
}

}  // namespace fenwyrd
