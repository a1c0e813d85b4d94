/*
 * Supplies the POSIX environments, with the folders expected from them, to the parameterised test
 * that sets the variables.
 */
#include <filesystem>
#include <optional>

#include "tests/base/user_folders_cases.hpp"

namespace fenwyrd {

namespace fs = std::filesystem;

// A relative or empty XDG value falls back to the default below home: "d" gives "/h/.local/share".
// Where the flag is true the test joins the expected paths to the account's home; an absolute "/d"
// replaces that home in the join and so stays "/d".
std::vector<FoldersCase> user_folders_cases() {
  return {
      FoldersCase{"HomeOnly", fs::path("/h"), std::nullopt, std::nullopt, false, "/h", "/h/.local/share",
                  "/h/.cache"},
      FoldersCase{"AbsoluteXdg", fs::path("/h"), fs::path("/d"), fs::path("/c"), false, "/h", "/d", "/c"},
      FoldersCase{"RelativeXdgIsIgnored", fs::path("/h"), fs::path("d"), fs::path("c/"), false, "/h",
                  "/h/.local/share", "/h/.cache"},
      FoldersCase{"EmptyXdgIsIgnored", fs::path("/h"), fs::path(""), fs::path(""), false, "/h",
                  "/h/.local/share", "/h/.cache"},
      // Never the current folder: the password database names the home folder then.
      FoldersCase{"HomeUnset", std::nullopt, std::nullopt, std::nullopt, true, "", ".local/share", ".cache"},
      FoldersCase{"HomeEmpty", fs::path(""), std::nullopt, fs::path("/c"), true, "", ".local/share", "/c"},
      FoldersCase{"HomeUnsetWithXdg", std::nullopt, fs::path("/d"), std::nullopt, true, "", "/d", ".cache"}};
}

}  // namespace fenwyrd
