/*
 * Checks which files the folder walk collects and in what order, on small trees built in temporary
 * folders. Where order matters, the expected names are built from list_folder, because the listing
 * order differs between platforms; elsewhere the results are sorted first. One test compares the
 * walk with a plain recursive one on a large tree, several times over, to show that threads do not
 * change the order. The rest cover symbolic links, path forms, folders that cannot be listed and,
 * on Linux, a folder mounted below itself. Cases that need links or mounts are skipped where the
 * system refuses them.
 */
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/run_steps.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/collect_files.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

// Generic form puts forward slashes in the names, so one expected text fits every platform.
std::vector<std::string> relative_names(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.lexically_relative(base).generic_string());
  return names;
}

// Names in the platform's listing order, which the walk keeps.
std::vector<std::string> listed(const fs::path& folder, EntryKind kind) {
  std::vector<std::string> names;
  for (const auto& entry : list_folder(folder))
    if (entry.kind == kind) names.push_back(fs::path(entry.name).string());
  return names;
}

TEST(FolderWalk, FilesOfAFolderComeBeforeItsSubfoldersDepthFirst) {
  testing::TempFolder tree;
  for (const char* name : {"b/x.jpg", "a/deep/y.jpg", "a/z.png", "top1.jpg", "top2.pdf", "c.jpg/inner.mp3"})
    tree.write(name, "x");

  // Only the order of the top level is taken from the system. What lies inside each folder is
  // spelled out, with a/z.png ahead of a/deep/y.jpg because a folder's own files come first.
  std::vector<std::string> expected;
  for (const auto& name : listed(tree.path(), EntryKind::file)) expected.push_back(name);
  for (const auto& folder : listed(tree.path(), EntryKind::folder)) {
    if (folder == "a") {
      expected.push_back("a/z.png");
      expected.push_back("a/deep/y.jpg");
    } else if (folder == "b") {
      expected.push_back("b/x.jpg");
    } else {
      expected.push_back("c.jpg/inner.mp3");  // a folder named like a file is entered, not collected
    }
  }
  EXPECT_EQ(relative_names(testing::collect_files(tree.path(), all_extensions()), tree.path()), expected);
}

// One folder after another, as the walk's order is defined.
void walk_one_by_one(const fs::path& folder, const fs::path& base, std::vector<std::string>& names) {
  // Filters nothing and does not look out for loops, so it is a fair model only for trees whose
  // files all have collected extensions and which hold no such loops.
  for (const auto& name : listed(folder, EntryKind::file))
    names.push_back((folder / name).lexically_relative(base).generic_string());
  for (const auto& name : listed(folder, EntryKind::folder)) walk_one_by_one(folder / name, base, names);
}

TEST(FolderWalk, FoldersListedAtOnceGiveTheOrderOfListingThemOneByOne) {
  testing::TempFolder tree;
  // Each top folder gets 20 files, as its eight subfolders hold one to four each, twice over. That
  // makes 800 in all.
  for (int top = 0; top < 40; ++top)
    for (int sub = 0; sub < 8; ++sub)
      for (int file = 0; file <= (top + sub) % 4; ++file)
        tree.write(
            "t" + std::to_string(top) + "/s" + std::to_string(sub) + "/f" + std::to_string(file) + ".jpg",
            "x");
  fs::create_directories(tree.path() / "t3/empty");
  std::string deep = "deep";
  // A chain of 300 nested folders with a file at levels 0, 50 and so on to 250: six more files,
  // 806 in total, which the check for more than 800 relies on.
  for (int level = 0; level < 300; ++level) {
    deep += "/d";
    if (level % 50 == 0) tree.write(deep + "/x.jpg", "x");
  }
  // The last file lies at level 250, so this makes no new folder but confirms that the chain
  // exists down to its empty end.
  fs::create_directories(tree.path() / deep);

  std::vector<std::string> expected;
  walk_one_by_one(tree.path(), tree.path(), expected);
  ASSERT_GT(expected.size(), 800u);
  // Several times, since which thread lists which folder changes from walk to walk.
  for (int walk = 0; walk < 5; ++walk)
    ASSERT_EQ(relative_names(testing::collect_files(tree.path(), all_extensions()), tree.path()), expected);
}

TEST(FolderWalk, LinksAreFollowedOnlyToTellFoldersFromFiles) {
  testing::TempFolder tree;
  tree.write("sub/real.jpg", "x");
  if (const auto failure =
          testing::make_symbolic_link(tree.path() / "sub", tree.path() / "link_to_sub.jpg", true);
      !failure.empty())
    GTEST_SKIP() << "no symbolic links here: " << failure;
  testing::make_symbolic_link(tree.path() / "sub" / "real.jpg", tree.path() / "link_to_file.jpg");
  testing::make_symbolic_link(tree.path() / "nowhere", tree.path() / "broken.jpg");

  auto names = relative_names(testing::collect_files(tree.path(), all_extensions()), tree.path());
  std::sort(names.begin(), names.end());
  // The link to a folder is neither entered nor collected, although its name ends in .jpg. Links
  // to a file and to nothing are both collected under their own names.
  const std::vector<std::string> expected = {"broken.jpg", "link_to_file.jpg", "sub/real.jpg"};
  EXPECT_EQ(names, expected);
}

TEST(FolderWalk, PathsAreNormalisedAndOnlyMatchingNamesCollected) {
  testing::TempFolder tree;
  tree.write("sub/a.JPG", "x");
  tree.write("sub/a.txt", "x");
  tree.write("sub/.pdf", "x");
  // The "./" must be gone from the results, since paths compare part by part and "sub/./a.JPG"
  // would differ from "sub/a.JPG".
  auto names = testing::collect_files(tree.path() / "sub/./", all_extensions());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // A name that is nothing but a dot and an extension counts as matching, though
  // fs::path::extension() gives an empty text for it.
  EXPECT_EQ(names[0], tree.path() / "sub/.pdf");
  EXPECT_EQ(names[1], tree.path() / "sub/a.JPG");
}

TEST(FolderWalk, AFolderThatCannotBeListedIsLeftOut) {
  testing::TempFolder tree;
  // A folder that is missing gives an empty list and no exception.
  EXPECT_TRUE(testing::collect_files(tree.path() / "missing", all_extensions()).empty());
  tree.write("plain.jpg", "x");
  EXPECT_TRUE(testing::collect_files(tree.path() / "plain.jpg", all_extensions()).empty())
      << "a file is no folder to list";
}

#ifdef __linux__
TEST(FolderWalk, AFolderMetAgainBelowItselfIsNotEntered) {
  testing::TempFolder tree;
  tree.write("a/photo.jpg", "x");
  fs::create_directories(tree.path() / "a/loop");
  // Bind mounts usually need privileges, so a refusal skips the test.
  if (::mount(tree.path().c_str(), (tree.path() / "a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  // The walk's result is stored first, so the mount can be taken away before the check and before
  // the tree is destroyed.
  const auto names = relative_names(testing::collect_files(tree.path(), all_extensions()), tree.path());
  ::umount((tree.path() / "a/loop").c_str());
  // The bind mount shows the tree once more under a/loop, but not a third time below that.
  const std::vector<std::string> expected = {"a/photo.jpg"};
  // The mounted folder is the walk's own root under another name. Had it been entered,
  // a/loop/a/photo.jpg would be listed as well.
  EXPECT_EQ(names, expected);
}
#endif

}  // namespace
}  // namespace fenwyrd
