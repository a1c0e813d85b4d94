/*
 * Gives real files to chosen users and groups and checks that may_link accepts only the pair that
 * shares both. The ids pass through read_status, so the test covers how they are packed into the
 * owner field as well as the rule itself. Changing a file's user needs root, and without it the
 * test is skipped.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/replace/owner_rule.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

TEST(OwnerRule, RealFilesOfAnotherUserOrGroupAreNeverLinked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  // Plain numbers are enough for chown; no account or group with these ids has to exist.
  constexpr uid_t USER = 4000;
  constexpr gid_t GROUP = 5000;
  const struct {
    const char* name;
    uid_t duplicate_user;
    gid_t duplicate_group;
    bool may;
  } cases[] = {
      {"same user and group", USER, GROUP, true},
      {"another user", USER + 1, GROUP, false},
      {"another group", USER, GROUP + 1, false},
      // The two ids packed into one number must not meet when swapped.
      {"user and group swapped", GROUP, USER, false},
  };
  testing::TempFolder tree;
  for (const auto& c : cases) {
    const auto kept = tree.write(fs::path(c.name) / "kept.jpg", "same");
    const auto duplicate = tree.write(fs::path(c.name) / "dup.jpg", "same");
    // A failed chown ends the test, as the files would not have the owners the row is about.
    ASSERT_EQ(::chown(kept.c_str(), USER, GROUP), 0) << c.name;
    ASSERT_EQ(::chown(duplicate.c_str(), c.duplicate_user, c.duplicate_group), 0) << c.name;
    EXPECT_EQ(may_link(read_status(kept), read_status(duplicate)), c.may) << c.name;
  }
}

}  // namespace
}  // namespace fenwyrd
