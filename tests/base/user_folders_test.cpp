/*
 * Sets the environment of each FoldersCase and compares the three folder functions with the row's
 * expected paths. The rows come from user_folders_cases(), which each system defines for itself.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/user_folders.hpp"
#include "tests/base/user_folders_cases.hpp"
#include "tests/support/account_home.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using testing::account_home;
using testing::ScopedEnvironment;

fs::path resolved(const FoldersCase& c, const fs::path& expected) {
  if (!c.in_account_home) return expected;
  // Joining an empty path would add a separator, "/h" becoming "/h/", which is not equal to "/h";
  // so the home is returned unjoined.
  return expected.empty() ? account_home() : account_home() / expected;
}

class UserFolders : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(UserFolders, FollowTheEnvironment) {
  const FoldersCase& c = GetParam();
  const ScopedEnvironment home(testing::home_variable(), c.home);
  const ScopedEnvironment data(testing::data_variable(), c.data);
  // Declared outside the condition so that the setting outlives the if and still holds when
  // cache_folder() is called.
  std::optional<ScopedEnvironment> cache;
  if (!testing::running_on_windows()) cache.emplace("XDG_CACHE_HOME", c.cache);
  EXPECT_EQ(home_folder(), resolved(c, c.expected_home));
  EXPECT_EQ(data_folder(), resolved(c, c.expected_data));
  EXPECT_EQ(cache_folder(), resolved(c, c.expected_cache));
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UserFolders, ::testing::ValuesIn(user_folders_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwyrd
