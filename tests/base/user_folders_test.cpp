/*
 * Sets the environment variables that name a user's folders and checks which home, data and cache
 * folders result. Each row of a platform's table holds the variables' values and the expected
 * folders; the parameterised test puts the values in place, and resolved() turns the expectations
 * into full paths before they are compared. Rows without a usable home variable are measured
 * against account_home(), so their expectations hold on whatever machine runs them. Windows and
 * the other systems have separate tables because both the variables and the fallback folders
 * differ.
 */
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/user_folders.hpp"
#include "tests/support/account_home.hpp"
#include "tests/support/scoped_environment.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using testing::account_home;
using testing::ScopedEnvironment;
using Setting = std::optional<fs::path>;

// One environment and the folders it gives.
struct FoldersCase {
  // Also becomes the end of the generated test's name, so it must be unique within its table and
  // hold only characters that GoogleTest accepts there.
  const char* name;
  Setting home;   // HOME, or USERPROFILE on Windows
  Setting data;   // XDG_DATA_HOME, or LOCALAPPDATA on Windows
  Setting cache;  // XDG_CACHE_HOME; not read on Windows
  // The expected folders are relative to the home folder the password database names, or on
  // Windows to the profile the system keeps for the user.
  bool in_account_home;
  // Empty together with in_account_home means the account's home folder itself.
  fs::path expected_home;
  fs::path expected_data;
  fs::path expected_cache;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const FoldersCase& c, std::ostream* out) { *out << c.name; }

// The empty path is handled apart because joining it would add a trailing separator: "/h" / ""
// gives "/h/", which does not compare equal to "/h".
fs::path resolved(const FoldersCase& c, const fs::path& expected) {
  if (!c.in_account_home) return expected;
  return expected.empty() ? account_home() : account_home() / expected;
}

class UserFolders : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(UserFolders, FollowTheEnvironment) {
  const FoldersCase& c = GetParam();
#ifdef _WIN32
  const ScopedEnvironment home("USERPROFILE", c.home);
  const ScopedEnvironment data("LOCALAPPDATA", c.data);
#else
  // Named objects, so that they live until the end of the test; temporaries would be gone before
  // the folders are asked for.
  const ScopedEnvironment home("HOME", c.home);
  const ScopedEnvironment data("XDG_DATA_HOME", c.data);
  const ScopedEnvironment cache("XDG_CACHE_HOME", c.cache);
#endif
  EXPECT_EQ(home_folder(), resolved(c, c.expected_home));
  EXPECT_EQ(data_folder(), resolved(c, c.expected_data));
  EXPECT_EQ(cache_folder(), resolved(c, c.expected_cache));
}

#ifdef _WIN32

// The cache folder is expected to equal the data folder in each of these rows, as Windows has no
// separate variable for it here.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolders,
    ::testing::Values(FoldersCase{"ProfileOnly", fs::path(L"C:\\Users\\u"), std::nullopt, std::nullopt, false,
                                  L"C:\\Users\\u", L"C:\\Users\\u\\AppData\\Local",
                                  L"C:\\Users\\u\\AppData\\Local"},
                      FoldersCase{"LocalAppData", fs::path(L"C:\\Users\\u"), fs::path(L"D:\\local"),
                                  std::nullopt, false, L"C:\\Users\\u", L"D:\\local", L"D:\\local"},
                      // Taken as it is, relative or not.
                      FoldersCase{"RelativeLocalAppData", fs::path(L"C:\\Users\\u"), fs::path(L"local"),
                                  std::nullopt, false, L"C:\\Users\\u", L"local", L"local"},
                      FoldersCase{"ChineseProfile", fs::path(L"C:\\Users\\\u4E2D\u6587"), std::nullopt,
                                  std::nullopt, false, L"C:\\Users\\\u4E2D\u6587",
                                  L"C:\\Users\\\u4E2D\u6587\\AppData\\Local",
                                  L"C:\\Users\\\u4E2D\u6587\\AppData\\Local"},
                      // Without them in the environment the system names the folders.
                      FoldersCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, true, L"",
                                  L"AppData\\Local", L"AppData\\Local"},
                      FoldersCase{"LocalAppDataWithoutProfile", std::nullopt, fs::path(L"D:\\local"),
                                  std::nullopt, true, L"", L"D:\\local", L"D:\\local"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares with no fixed path, since with both variables unset the answer depends on the account
// that runs the test.
TEST(UserFoldersFromTheSystem, AreFoldersThatExist) {
  const ScopedEnvironment home("USERPROFILE", std::nullopt);
  const ScopedEnvironment data("LOCALAPPDATA", std::nullopt);
  ASSERT_FALSE(account_home().empty()) << "the system names no profile for this user";
  for (const fs::path& folder : {home_folder(), data_folder()}) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

#else

// An empty HOME counts as unset, yet an absolute XDG folder still holds beside it: HomeEmpty
// expects the data in the account's .local/share but the cache in /c.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolders,
    ::testing::Values(
        FoldersCase{"HomeOnly", fs::path("/h"), std::nullopt, std::nullopt, false, "/h", "/h/.local/share",
                    "/h/.cache"},
        FoldersCase{"AbsoluteXdg", fs::path("/h"), fs::path("/d"), fs::path("/c"), false, "/h", "/d", "/c"},
        FoldersCase{"RelativeXdgIsIgnored", fs::path("/h"), fs::path("d"), fs::path("c/"), false, "/h",
                    "/h/.local/share", "/h/.cache"},
        FoldersCase{"EmptyXdgIsIgnored", fs::path("/h"), fs::path(""), fs::path(""), false, "/h",
                    "/h/.local/share", "/h/.cache"},
        // Never the current folder: the password database names the home folder then.
        FoldersCase{"HomeUnset", std::nullopt, std::nullopt, std::nullopt, true, "", ".local/share",
                    ".cache"},
        FoldersCase{"HomeEmpty", fs::path(""), std::nullopt, fs::path("/c"), true, "", ".local/share", "/c"},
        FoldersCase{"HomeUnsetWithXdg", std::nullopt, fs::path("/d"), std::nullopt, true, "", "/d",
                    ".cache"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace fenwyrd
