#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "tests/support/folder_link.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// A name the run linked to its kept file, as undo finds it, and a copy already restored that
// a second name of the same file before the run is linked to.
struct LinkedPair {
  testing::TempFolder tree{"restore"};
  fs::path kept, duplicate, restored;
  std::string content = testing::seeded_content(70000, 9);
  LinkedFile linked;
  Digest digest{};
  FileMetadata metadata;

  LinkedPair() {
    kept = tree.write("kept.jpg", content);
    duplicate = tree.path() / "sub" / "duplicate.jpg";
    fs::create_directories(duplicate.parent_path());
    fs::create_hard_link(kept, duplicate);
    restored = tree.write("restored.jpg", content);
    const FileStatus status = read_status(duplicate, metadata);
    linked = {status.identity, status.size};
    digest = file_digest(kept);
  }

  bool leaves_no_temporary() const {
    for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
      if (entry.path().filename().string().starts_with(".fenwyrd-")) return false;
    return true;
  }
};

void replace_by_another_file(const fs::path& path) {
  const fs::path other = path.parent_path() / "new.tmp";
  std::ofstream(other, std::ios::binary) << "another file";
  fs::rename(other, path);
}

// Restoring a path that is no longer what the run left comes back as the reason, with the path
// as it was and no temporary name left; one that is unchanged comes back as its new file.
TEST(RestoreFile, APathChangedSinceTheRunIsLeftAsItIsAndItsReasonReturned) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* reason;  // nullptr: restored
    bool checked_for_links;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, nullptr, true},
      {"removed", [](const fs::path& path) { fs::remove(path); }, "檔案已不存在", true},
      {"replaced by another file", replace_by_another_file, "已不是執行時的硬連結 (已被另一個檔案取代)",
       true},
      {"grown", [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; },
       "檔案大小已變更", true},
      // Only a copy is checked against the digest: a link is made to a copy checked already.
      {"edited in place",
       [](const fs::path& path) {
         std::fstream edit(path, std::ios::binary | std::ios::in | std::ios::out);
         edit.seekp(100);
         edit << "EDITED";
       },
       "內容在執行後已被修改", false},
  };
  for (const auto& c : cases) {
    for (const bool as_link : {false, true}) {
      if (as_link && !c.checked_for_links) continue;
      SCOPED_TRACE(std::string(c.name) + (as_link ? ", as a link" : ", as a copy"));
      LinkedPair pair;
      c.change(pair.duplicate);
      const bool existed = fs::exists(pair.duplicate);
      const std::string before = existed ? testing::read_file(pair.duplicate) : "";
      const FileIdentity restored_identity = read_status(pair.restored).identity;
      const RestoreResult result =
          as_link ? restore_as_link(pair.duplicate, pair.linked, pair.restored, restored_identity)
                  : restore_independent_copy(pair.duplicate, pair.linked, pair.digest, pair.metadata);
      EXPECT_TRUE(pair.leaves_no_temporary());
      EXPECT_EQ(read_status(pair.kept).identity, pair.linked.identity);
      if (c.reason == nullptr) {
        ASSERT_TRUE(std::holds_alternative<FileIdentity>(result));
        const FileIdentity now = read_status(pair.duplicate).identity;
        EXPECT_EQ(std::get<FileIdentity>(result), now);
        EXPECT_NE(now, pair.linked.identity);
        EXPECT_EQ(now == restored_identity, as_link);
        EXPECT_EQ(testing::read_file(pair.duplicate), pair.content);
        EXPECT_EQ(read_status(pair.kept).link_count, 1u);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<PathChanged>(result));
      EXPECT_EQ(std::get<PathChanged>(result).reason, c.reason);
      EXPECT_EQ(fs::exists(pair.duplicate), existed);
      if (existed) {
        EXPECT_EQ(testing::read_file(pair.duplicate), before);
        EXPECT_NE(read_status(pair.duplicate).identity, restored_identity);
      }
    }
  }
}

// What the system refuses is not a change of the path: it stays a failure, with the system's
// message and the path named, and the path keeps the file it had.
TEST(RestoreFile, WhatTheSystemRefusesStaysAFailure){{SCOPED_TRACE("folder gone");
LinkedPair pair;
const fs::path elsewhere = pair.tree.path() / "gone" / "duplicate.jpg";
try {
  restore_independent_copy(elsewhere, pair.linked, pair.digest, pair.metadata);
  ADD_FAILURE() << "no failure";
} catch (const FileSystemError& error) {
  EXPECT_NE(std::string(error.what()).find((pair.tree.path() / "gone").string()), std::string::npos)
      << error.what();
  EXPECT_FALSE(error.system_message().empty());
}
}  // namespace
#ifdef __linux__
{
  SCOPED_TRACE("immutable folder");
  LinkedPair pair;
  // Not even root may add a name to an immutable folder.
  if (const auto failure = testing::set_immutable(pair.duplicate.parent_path(), true); !failure.empty())
    GTEST_SKIP() << "immutable flag not available here: " << failure;
  EXPECT_THROW(restore_independent_copy(pair.duplicate, pair.linked, pair.digest, pair.metadata),
               FileSystemError);
  testing::set_immutable(pair.duplicate.parent_path(), false);
  EXPECT_EQ(read_status(pair.duplicate).identity, pair.linked.identity);
  EXPECT_EQ(read_status(pair.kept).link_count, 2u);
  EXPECT_TRUE(pair.leaves_no_temporary());
}
#endif
}  // namespace fenwyrd

// Paths of a run's journal are reached from its folder alone; what leads elsewhere is refused.
TEST(RestoreFolders, OpenTheFolderOfAPathOnlyBelowTheRunsFolderAndWithoutALinkOnTheWay) {
  testing::TempFolder base("restore-folders");
  const fs::path folder = normalise_path(base.path() / "t");
  base.write("t/sub/deep/a.jpg", "a");
  base.write("outside/a.jpg", "a");
  const std::string link_failure = testing::make_folder_link(base.path() / "outside", folder / "escape");
  const RestoreFolders folders(folder);
  const struct {
    const char* name;
    fs::path path;
    fs::path opened;  // empty: refused
  } cases[] = {
      {"in the folder", folder / "a.jpg", folder},
      {"nested", folder / "sub" / "deep" / "a.jpg", folder / "sub" / "deep"},
      {"the folder itself", folder, {}},
      {"outside", normalise_path(base.path() / "outside" / "a.jpg"), {}},
      {"a parent component below it", folder / "sub" / ".." / ".." / "outside" / "a.jpg", {}},
      {"relative", fs::path("t") / "a.jpg", {}},
      {"through a link", folder / "escape" / "a.jpg", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path.string().find("escape") != std::string::npos && !link_failure.empty()) {
      std::cout << "case left out (" << c.name << "): " << link_failure << "\n";
      continue;
    }
    const std::unique_ptr<OpenFolder> opened = folders.open_folder_of(c.path);
    if (c.opened.empty()) {
      EXPECT_EQ(opened, nullptr);
      continue;
    }
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->identity(), read_status(c.opened).identity);
  }
  EXPECT_THROW((void)folders.open_folder_of(folder / "gone" / "a.jpg"), FileSystemError);
}

// A folder swapped for a link between the plan and the restoring is met when restoring: the path
// is refused there, and the file the link leads to keeps its inode, bytes and time.
TEST(RestoreFolders, AFolderSwappedForALinkAfterThePlanIsRefusedWhenRestoring) {
  LinkedPair pair;
  const fs::path folder = normalise_path(pair.tree.path());
  const fs::path path = folder / "sub" / "duplicate.jpg";
  const std::vector<PlannedRestore> plan{{path, pair.linked, pair.digest, pair.metadata, std::nullopt}};
  const RestoreFolders folders(folder);
  ASSERT_NE(folders.open_folder_of(path), nullptr);

  // Outside, another name of the same file: just what a restore would replace.
  const fs::path outside = pair.tree.path() / "outside";
  fs::rename(pair.tree.path() / "sub", outside);
  if (const auto failure = testing::make_folder_link(outside, pair.tree.path() / "sub"); !failure.empty())
    GTEST_SKIP() << failure;
  const FileStatus before = read_status(outside / "duplicate.jpg");
  const auto modified = fs::last_write_time(outside / "duplicate.jpg");

  testing::RecordingReporter reporter;
  const RestoreSummary summary = restore_planned(plan, folders, true, reporter);
  EXPECT_EQ(summary.restored, 0u);
  EXPECT_EQ(reporter.lines, (std::vector<std::string>{"  - [略過] " + path_display_text(path),
                                                      std::string(OUTSIDE_RUN_FOLDER_TEXT)}));
  EXPECT_EQ(read_status(outside / "duplicate.jpg").identity, before.identity);
  EXPECT_EQ(read_status(pair.kept).link_count, 2u);
  EXPECT_EQ(fs::last_write_time(outside / "duplicate.jpg"), modified);
  EXPECT_EQ(testing::read_file(outside / "duplicate.jpg"), pair.content);
  EXPECT_TRUE(pair.leaves_no_temporary());
}

}  // namespace
}  // namespace fenwyrd
