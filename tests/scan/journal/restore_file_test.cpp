#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "scan/journal/restore_file.hpp"
#include "tests/support/immutable_flag.hpp"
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
TEST(RestoreFile, WhatTheSystemRefusesStaysAFailure) {
  {
    SCOPED_TRACE("folder gone");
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
  }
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
}

}  // namespace
}  // namespace fenwyrd
