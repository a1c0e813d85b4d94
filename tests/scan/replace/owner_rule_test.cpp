/*
 * Checks may_link first on statuses made in memory and then on real files. The in-memory rows
 * start from two equal statuses and change one or both, which separates the fields that decide
 * from those that don't matter. The real files get their permissions from the file system and
 * reach the rule through read_status, so a status that dropped a permission the rule needs would
 * fail there.
 */
#include <vector>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/replace/owner_rule.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// Two calls give equal statuses, so whatever may_link answers in a row comes from that row's
// changes alone. access_known has to be true here, because the rule refuses a file whose owner is
// unknown.
FileStatus readable_file() {
  FileStatus status;
  status.size = 4096;
  status.modified_seconds = 1'600'000'000;
  status.changed_stamp = 7;
  status.identity = {1, 100};
  // The user id fills the upper 32 bits and the group id the lower 32. User 1001 with group 1000
  // and user 1000 with group 1001 therefore give different numbers.
  status.owner = (std::uint64_t{1000} << 32) | 1000;
  status.link_count = 1;
  status.permissions = 0644;
  status.access_known = true;
  return status;
}

TEST(OwnerRule, OnlyFilesOfOneKnownOwnerAndOnePermissionSetMayBeLinked) {
  const struct {
    const char* name;
    // Lambdas without captures convert to these plain function pointers; an empty one leaves its
    // side as it was.
    void (*change_duplicate)(FileStatus&);
    void (*change_kept)(FileStatus&);
    bool may;
  } cases[] = {
      {"alike", [](FileStatus&) {}, [](FileStatus&) {}, true},
      {"another file, size, time and link count",
       [](FileStatus& s) {
         // All of these may differ between two files that can be linked, so the answer stays true.
         s.identity = {1, 200};
         s.size = 1;
         s.modified_seconds = 5;
         s.modified_nanoseconds = 9;
         s.changed_stamp = 8;
         s.link_count = 3;
       },
       [](FileStatus&) {}, true},
      {"another user", [](FileStatus& s) { s.owner = (std::uint64_t{1001} << 32) | 1000; },
       [](FileStatus&) {}, false},
      {"another group", [](FileStatus& s) { s.owner = (std::uint64_t{1000} << 32) | 1001; },
       [](FileStatus&) {}, false},
      {"another permission bit", [](FileStatus& s) { s.permissions = 0640; }, [](FileStatus&) {}, false},
      {"set-user-id", [](FileStatus& s) { s.permissions = 04644; }, [](FileStatus&) {}, false},
      {"duplicate's owner unknown", [](FileStatus& s) { s.access_known = false; }, [](FileStatus&) {}, false},
      {"kept file's owner unknown", [](FileStatus&) {}, [](FileStatus& s) { s.access_known = false; }, false},
      {"both owners unknown, all else alike", [](FileStatus& s) { s.access_known = false; },
       [](FileStatus& s) { s.access_known = false; }, false},
  };
  for (const auto& c : cases) {
    FileStatus kept = readable_file(), duplicate = readable_file();
    c.change_kept(kept);
    c.change_duplicate(duplicate);
    EXPECT_EQ(may_link(kept, duplicate), c.may) << c.name;
    // The rule has no direction: swapping the kept file and the duplicate must not change the
    // answer.
    EXPECT_EQ(may_link(duplicate, kept), c.may) << c.name << ", the other way round";
  }
}

// The platform's statuses of real files carry what the rule decides on.
TEST(OwnerRule, RealFilesOfOtherPermissionsAreNeverLinked) {
  // In octal, writable is 0644 and read_only is 0444; they differ only in the owner's write bit.
  const fs::perms writable =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  struct Case {
    const char* name;
    fs::perms kept, duplicate;
    bool may;
  };
  // A vector and not an array, because rows are added at run time where the system keeps more
  // permission bits.
  std::vector<Case> cases = {
      {"both writable", writable, writable, true},
      {"one read-only", writable, read_only, false},
      {"both read-only", read_only, read_only, true},
  };
  // Windows keeps only the read-only attribute of these bits.
  if (!testing::running_on_windows())
    cases.insert(cases.end(),
                 {{"private to the owner", writable, fs::perms::owner_read | fs::perms::owner_write, false},
                  {"executable", writable, writable | fs::perms::owner_exec, false}});
  testing::TempFolder tree;
  for (const auto& c : cases) {
    // Each row works in a folder named after it, so no row meets files left by another.
    const auto kept = tree.write(fs::path(c.name) / "kept.jpg", "same");
    const auto duplicate = tree.write(fs::path(c.name) / "dup.jpg", "same");
    // Permissions are set after the content is written, since a read-only file could refuse the
    // write.
    fs::permissions(kept, c.kept);
    fs::permissions(duplicate, c.duplicate);
    EXPECT_EQ(may_link(read_status(kept), read_status(duplicate)), c.may) << c.name;
    // A read-only file could not be removed with the folder on Windows.
    fs::permissions(kept, writable);
    fs::permissions(duplicate, writable);
  }
}

}  // namespace
}  // namespace fenwyrd
