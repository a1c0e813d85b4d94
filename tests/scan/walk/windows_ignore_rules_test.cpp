// Names compare without case on Windows, '\' separates names in a typed rule (and stays the
// escape in a rule file), and a cloud file's placeholder is left out without being opened.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/walk/file_categories.hpp"
#include "scan/walk/folder_walk.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

std::vector<std::string> walked(const fs::path& folder, const ExcludeOptions& exclude,
                                WalkExclusions& left_out) {
  const FileList files =
      collect_file_list(folder, all_extensions(), {}, ReplaceMethod::link, exclude, &left_out);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i)
    names.push_back(files.path(i).lexically_relative(folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsIgnoreRules, NamesCompareWithoutCaseAndTypedRulesTakeBackslashes) {
  testing::TempFolder tree;
  for (const char* name : {"Backup/Photos/a.jpg", "Other/B.JPG", "Other/c.png", "keep/d.jpg", "keep/e.jpg"})
    tree.write(name, "x");
  // In a rule file '\' escapes: "Other\B.JPG" is the one name "OtherB.JPG", no path.
  tree.write(".fenwyrdignore", "Other\\B.JPG\n");
  tree.write("keep/.fenwyrdignore", "D.JPG\n");
  ExcludeOptions exclude;
  exclude.typed_rules.push_back({"command-line", {"backup\\PHOTOS\\", "*.PNG"}});
  WalkExclusions left_out;
  EXPECT_EQ(walked(tree.path(), exclude, left_out), (std::vector<std::string>{"Other/B.JPG", "keep/e.jpg"}));
  EXPECT_EQ(left_out.files, 2u);
  EXPECT_EQ(left_out.folders, 1u);
}

// Only the offline attribute can be set by a program; the two recall attributes are the cloud
// filter's own, and are told from the listing by the same test.
TEST(WindowsIgnoreRules, APlaceholderIsLeftOutAndCounted) {
  testing::TempFolder tree;
  tree.write("a.jpg", "x");
  const auto placeholder = tree.write("b.jpg", "x");
  if (!::SetFileAttributesW(placeholder.c_str(), FILE_ATTRIBUTE_OFFLINE) ||
      (::GetFileAttributesW(placeholder.c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0)
    GTEST_SKIP() << "the file system keeps no offline attribute here (Wine keeps it only where it "
                    "can store DOS attributes)";
  WalkExclusions left_out;
  EXPECT_EQ(walked(tree.path(), {}, left_out), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(left_out.files, 1u);
  EXPECT_FALSE(left_out.in_force);
}

}  // namespace
}  // namespace fenwyrd
