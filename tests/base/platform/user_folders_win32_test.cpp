/*
 * Supplies the Windows environments for the shared user folder test and adds a test of the folders
 * the system itself names. The table works with any paths, as it compares names alone; the added
 * test needs a real profile on disk.
 */
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "base/user_folders.hpp"
#include "tests/base/user_folders_cases.hpp"
#include "tests/support/account_home.hpp"
#include "tests/support/scoped_environment.hpp"

namespace fenwyrd {

namespace fs = std::filesystem;

// Data and cache expect the same folder in each row: LOCALAPPDATA if it is set, otherwise
// AppData\Local below the profile. The third optional stays empty because no cache variable is
// read here.
std::vector<FoldersCase> user_folders_cases() {
  return {FoldersCase{"ProfileOnly", fs::path(L"C:\\Users\\u"), std::nullopt, std::nullopt, false,
                      L"C:\\Users\\u", L"C:\\Users\\u\\AppData\\Local", L"C:\\Users\\u\\AppData\\Local"},
          FoldersCase{"LocalAppData", fs::path(L"C:\\Users\\u"), fs::path(L"D:\\local"), std::nullopt, false,
                      L"C:\\Users\\u", L"D:\\local", L"D:\\local"},
          // Taken as it is, relative or not.
          FoldersCase{"RelativeLocalAppData", fs::path(L"C:\\Users\\u"), fs::path(L"local"), std::nullopt,
                      false, L"C:\\Users\\u", L"local", L"local"},
          FoldersCase{"ChineseProfile", fs::path(L"C:\\Users\\\u4E2D\u6587"), std::nullopt, std::nullopt,
                      false, L"C:\\Users\\\u4E2D\u6587", L"C:\\Users\\\u4E2D\u6587\\AppData\\Local",
                      L"C:\\Users\\\u4E2D\u6587\\AppData\\Local"},
          // Without them in the environment the system names the folders.
          FoldersCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, true, L"", L"AppData\\Local",
                      L"AppData\\Local"},
          FoldersCase{"LocalAppDataWithoutProfile", std::nullopt, fs::path(L"D:\\local"), std::nullopt, true,
                      L"", L"D:\\local", L"D:\\local"}};
}

namespace {

using testing::account_home;
using testing::ScopedEnvironment;

TEST(UserFoldersFromTheSystem, AreFoldersThatExist) {
  // Both variables are taken away so that the answers must come from the system. The objects are
  // named to last until the end of the test.
  const ScopedEnvironment home("USERPROFILE", std::nullopt);
  const ScopedEnvironment data("LOCALAPPDATA", std::nullopt);
  ASSERT_FALSE(account_home().empty()) << "the system names no profile for this user";
  for (const fs::path& folder : {home_folder(), data_folder()}) {
    // A relative folder might exist by chance below the current one, so being absolute is checked
    // separately.
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

}  // namespace

}  // namespace fenwyrd
