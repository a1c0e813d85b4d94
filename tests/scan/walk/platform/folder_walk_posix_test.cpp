/*
 * Checks that a walk gives back a file name byte for byte even when its bytes are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "scan/walk/file_categories.hpp"
#include "tests/support/collect_files.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

TEST(FolderWalk, NamesThatAreNotUtf8AreStillCollected) {
  testing::TempFolder tree;
  // 0xE9 opens a three-byte UTF-8 sequence, which '.' cannot continue.
  tree.write("caf\xe9.jpg", "x");
  const auto names = testing::collect_files(tree.path(), all_extensions());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].filename().native(), "caf\xe9.jpg");
}

}  // namespace
}  // namespace fenwyrd
