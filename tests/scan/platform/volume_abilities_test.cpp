#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/platform/volume_abilities.hpp"
#include "scan/walk/volume_limit.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> names_in(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The test's own temporary folder takes hard links; asking leaves the folder as it was, its
// time included, even beside a name of the engine's temporary form that is already there.
TEST(VolumeAbilities, ProbeFindsHardLinksAndLeavesNothingBehind) {
  testing::TempFolder folder("probe");
  const fs::path user_file = folder.write("photo.jpg", "mine");
  const fs::path earlier = folder.write(".fenwyrd-link-00000000000000ab.tmp", "left by someone");
  const auto before = names_in(folder.path());
  const auto folder_time = fs::last_write_time(folder.path());

  EXPECT_TRUE(hard_links_allowed_by_probe(folder.path()));
  EXPECT_EQ(names_in(folder.path()), before);
  EXPECT_EQ(fs::last_write_time(folder.path()), folder_time) << "the folder's time was not given back";
  EXPECT_EQ(testing::read_file(earlier), "left by someone");
  EXPECT_EQ(read_status(user_file).link_count, 1u);

  const VolumeAbilities abilities = volume_abilities(folder.path());
  EXPECT_TRUE(abilities.hard_links);
  EXPECT_FALSE(abilities.read_only);
  EXPECT_EQ(volume_limit_of(abilities, ReplaceMethod::link), VolumeLimit::none);
  EXPECT_EQ(names_in(folder.path()), before);
}

// A volume limits a run only where the method can do neither what it asks nor link.
TEST(VolumeAbilities, LimitOfAbilitiesForEachMethod) {
  struct Case {
    VolumeAbilities abilities;
    ReplaceMethod method;
    VolumeLimit limit;
  };
  const Case cases[] = {
      {{true, false, false}, ReplaceMethod::link, VolumeLimit::none},
      {{false, false, false}, ReplaceMethod::link, VolumeLimit::no_hard_links},
      {{false, false, true}, ReplaceMethod::link, VolumeLimit::no_hard_links},
      {{false, false, true}, ReplaceMethod::clone, VolumeLimit::none},
      {{false, false, true}, ReplaceMethod::automatic, VolumeLimit::none},
      {{false, false, false}, ReplaceMethod::clone, VolumeLimit::no_hard_links},
      {{false, false, false}, ReplaceMethod::automatic, VolumeLimit::no_hard_links},
      // Links without sharing: step 4 tells each clone it cannot be made.
      {{true, false, false}, ReplaceMethod::clone, VolumeLimit::none},
      {{true, true, true}, ReplaceMethod::clone, VolumeLimit::read_only},
      // Nothing can be written either way; read-only says more.
      {{false, true, false}, ReplaceMethod::link, VolumeLimit::read_only},
  };
  for (const Case& c : cases)
    EXPECT_EQ(volume_limit_of(c.abilities, c.method), c.limit)
        << c.abilities.hard_links << c.abilities.read_only << c.abilities.block_sharing << " "
        << replace_method_word(c.method);
}

// The walk's own identity of a folder, and one mount for a folder and its subfolder.
TEST(VolumeAbilities, FolderPlaceIsTheFolderIdentityAndItsMount) {
  testing::TempFolder folder("place");
  fs::create_directory(folder.path() / "sub");
  const FolderPlace top = folder_place(folder.path());
  const FolderPlace sub = folder_place(folder.path() / "sub");
  const FileIdentity identity = read_status(folder.path()).identity;
  EXPECT_EQ(top.device, identity.device);
  EXPECT_EQ(top.file_id, identity.file_id);
  EXPECT_EQ(sub.mount, top.mount);
  EXPECT_NE(sub.file_id, top.file_id);
  EXPECT_THROW(folder_place(folder.path() / "missing"), FileSystemError);
}

}  // namespace
}  // namespace fenwyrd
