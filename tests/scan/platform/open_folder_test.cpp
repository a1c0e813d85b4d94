#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "tests/support/folder_link.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// A folder with a nested folder, a file, and a link (a junction on Windows) to a folder beside
// it: what a walk down from the folder meets.
struct WalkTree {
  testing::TempFolder base{"open-below"};
  fs::path top = base.path() / "top";
  fs::path outside = base.path() / "outside";
  std::string link_failure;

  WalkTree() {
    base.write("top/a/b/file.jpg", "inside");
    base.write("outside/b/file.jpg", "outside");
    link_failure = testing::make_folder_link(outside, top / "a" / "escape");
  }
};

enum class Expected { opened, refused, failure };

TEST(OpenFolder, OpenBelowWalksOnlyPlainFoldersAndRefusesEveryLinkOnTheWay) {
  const struct {
    const char* name;
    fs::path relative;
    Expected expected;
    fs::path opened;  // relative to top, for an opened folder
    bool needs_link;
  } cases[] = {
      {"nested folders", fs::path("a") / "b", Expected::opened, fs::path("a") / "b", false},
      {"the folder itself", fs::path(), Expected::opened, fs::path(), false},
      {"a link as the last component", fs::path("a") / "escape", Expected::refused, {}, true},
      {"a link on the way", fs::path("a") / "escape" / "b", Expected::refused, {}, true},
      {"a parent component", fs::path("a") / ".." / "a", Expected::refused, {}, false},
      {"a current component", fs::path("a") / "." / "b", Expected::refused, {}, false},
      {"a missing folder", fs::path("a") / "none", Expected::failure, {}, false},
      {"a file on the way", fs::path("a") / "b" / "file.jpg" / "c", Expected::failure, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkTree tree;
    if (c.needs_link && !tree.link_failure.empty()) {
      std::cout << "case left out (" << c.name << "): " << tree.link_failure << "\n";
      continue;
    }
    const OpenFolder top(tree.top);
    switch (c.expected) {
      case Expected::opened: {
        const std::unique_ptr<OpenFolder> folder = top.open_below(c.relative);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->identity(), read_status(tree.top / c.opened).identity);
        break;
      }
      case Expected::refused:
        EXPECT_EQ(top.open_below(c.relative), nullptr);
        break;
      case Expected::failure:
        try {
          (void)top.open_below(c.relative);
          ADD_FAILURE() << "no failure";
        } catch (const FileSystemError& error) {
          EXPECT_FALSE(error.system_message().empty());
          EXPECT_NE(std::string(error.what()).find(tree.top.string()), std::string::npos) << error.what();
        }
        break;
    }
  }
}

// Opening and creating through an open folder stays in it: a link in the entry's place is
// neither read through nor written through, and an existing name is not created again.
TEST(OpenFolder, EntriesAreOpenedAndCreatedWithoutFollowingALinkInTheirPlace) {
  WalkTree tree;
  const OpenFolder folder(tree.top / "a" / "b");
  EXPECT_EQ(testing::read_file(tree.top / "a" / "b" / "file.jpg"), "inside");
  char bytes[16] = {};
  EXPECT_EQ(folder.open_entry("file.jpg")->read(bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), "inside");
  EXPECT_EQ(folder.open_entry("file.jpg")->status().identity,
            read_status(tree.top / "a" / "b" / "file.jpg").identity);

  EXPECT_EQ(folder.create_file("file.jpg"), nullptr);
  EXPECT_EQ(testing::read_file(tree.top / "a" / "b" / "file.jpg"), "inside");
  {
    const std::unique_ptr<OutputFile> created = folder.create_file("new.jpg");
    ASSERT_NE(created, nullptr);
    created->write("new", 3);
    created->close();
  }
  EXPECT_EQ(testing::read_file(tree.top / "a" / "b" / "new.jpg"), "new");

  // A link to a file that is missing, and one to a file outside: neither is followed.
  const fs::path target = tree.outside / "created-through-a-link.jpg";
  const std::string dangling = testing::make_symbolic_link(target, tree.top / "a" / "b" / "dangling.jpg");
  const std::string to_file =
      testing::make_symbolic_link(tree.outside / "b" / "file.jpg", tree.top / "a" / "b" / "linked.jpg");
  if (!dangling.empty() || !to_file.empty())
    GTEST_SKIP() << "no symbolic links here: " << dangling << to_file;
  EXPECT_EQ(folder.create_file("dangling.jpg"), nullptr);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_THROW((void)folder.open_entry("linked.jpg"), FileSystemError);
}

}  // namespace
}  // namespace fenwyrd
