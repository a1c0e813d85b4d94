/*
 * Covers the replacement of one duplicate by a hard link through replace_with_link, and the
 * creation of a single link through OpenFolder. The tests work on real files: they read identities
 * first, make the call, then compare identities, link counts, contents and folder listings. The
 * listing counts as much as the outcome, since a temporary name left behind shows up only there.
 * Refusals because a name changed or already exists come back as outcomes, while failures of the
 * system are thrown as FileSystemError.
 */
#include <optional>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/replace/replace_with_link.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order. Comparing the complete list, and not
// looking for one name, is what reveals a leftover file.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Identity of the folder that holds the path, which replace_with_link takes as its last argument
// to notice a folder that was swapped.
FileIdentity folder_of(const fs::path& path) { return read_status(path.parent_path()).identity; }

TEST(ReplaceWithLink, DuplicateBecomesALinkOfTheKeptFile) {
  testing::TempFolder tree;
  const auto kept = tree.write("kept.jpg", "same");
  // Lies in a subfolder, so the kept file and the duplicate have different parent folders.
  const auto duplicate = tree.write("sub/dup.jpg", "same");
  EXPECT_EQ(replace_with_link(kept, read_status(kept).identity, duplicate, read_status(duplicate).identity,
                              folder_of(duplicate))
                .outcome,
            LinkReplacement::Outcome::linked);
  EXPECT_EQ(read_status(duplicate).identity, read_status(kept).identity);
  // Two names now lead to the file, kept.jpg and sub/dup.jpg.
  EXPECT_EQ(read_status(kept).link_count, 2u);
  EXPECT_EQ(testing::read_file(duplicate), "same");
  EXPECT_EQ(folder_names(tree.path() / "sub"), std::vector<std::string>{"dup.jpg"});
}

TEST(ReplaceWithLink, NamesThatAlreadyShareAFileLeaveNoTemporaryName) {
  testing::TempFolder tree;
  const auto kept = tree.write("kept.jpg", "same");
  // Both names share one file before the call. The outcome is still linked, and the count must
  // stay at 2: a third name would be a temporary one that was not removed.
  fs::create_hard_link(kept, tree.path() / "dup.jpg");
  EXPECT_EQ(replace_with_link(kept, read_status(kept).identity, tree.path() / "dup.jpg",
                              read_status(kept).identity, folder_of(kept))
                .outcome,
            LinkReplacement::Outcome::linked);
  EXPECT_EQ(folder_names(tree.path()), (std::vector<std::string>{"dup.jpg", "kept.jpg"}));
  EXPECT_EQ(read_status(kept).link_count, 2u);
}

TEST(ReplaceWithLink, NothingIsDoneWhenANameNoLongerLeadsWhereItWasCompared) {
  testing::TempFolder tree;
  const auto kept = tree.write("kept.jpg", "same");
  const auto duplicate = tree.write("sub/dup.jpg", "same");
  const auto other = tree.write("other.jpg", "other");
  const struct {
    const char* name;
    // Each row passes one identity that belongs to another file or folder. To replace_with_link
    // this looks the same as a name exchanged since the comparison, so nothing on disk has to
    // change.
    FileIdentity kept_identity, duplicate_identity, folder_identity;
    fs::path changed;  // the name the outcome tells
  } cases[] = {
      {"duplicate replaced", read_status(kept).identity, read_status(other).identity, folder_of(duplicate),
       duplicate},
      {"kept file replaced", read_status(other).identity, read_status(duplicate).identity,
       folder_of(duplicate), kept},
      {"folder swapped", read_status(kept).identity, read_status(duplicate).identity, folder_of(kept),
       duplicate},
  };
  // The rows share one tree, which works only because a refused replacement leaves everything as
  // it was. A row that did link would spoil the identities and counts of those after it.
  for (const auto& c : cases) {
    const LinkReplacement replaced =
        replace_with_link(kept, c.kept_identity, duplicate, c.duplicate_identity, c.folder_identity);
    EXPECT_EQ(replaced.outcome, LinkReplacement::Outcome::changed_after_comparison) << c.name;
    EXPECT_EQ(replaced.path, c.changed) << c.name;
    EXPECT_EQ(changed_after_comparison_text(replaced.path),
              "檔案在比對後已被修改: " + path_display_text(c.changed))
        << c.name;
    // Still 1, so the duplicate has not become a name of the kept file, nor has a further link to
    // it been left anywhere.
    EXPECT_EQ(read_status(duplicate).link_count, 1u) << c.name;
    EXPECT_EQ(folder_names(tree.path() / "sub"), std::vector<std::string>{"dup.jpg"}) << c.name;
  }
}

TEST(ReplaceWithLink, AKeptSymbolicLinkIsFollowedToItsTarget) {
  testing::TempFolder tree;
  const auto target = tree.write("target.jpg", "same");
  if (const auto failure = testing::make_symbolic_link(target, tree.path() / "link.jpg"); !failure.empty())
    GTEST_SKIP() << "no symbolic links here: " << failure;
  const auto duplicate = tree.write("dup.jpg", "same");
  // The kept path is the symbolic link, but the identity passed with it is the target's.
  EXPECT_EQ(replace_with_link(tree.path() / "link.jpg", read_status(target).identity, duplicate,
                              read_status(duplicate).identity, folder_of(duplicate))
                .outcome,
            LinkReplacement::Outcome::linked);
  // A hard link made to the symbolic link itself would turn the duplicate into a symbolic link
  // too.
  EXPECT_FALSE(fs::is_symlink(duplicate));
  EXPECT_EQ(read_status(duplicate).identity, read_status(target).identity);
}

#ifdef __linux__
// The failure arrives as an exception and not as an outcome, and by then the folder must already
// be back to its two names.
TEST(ReplaceWithLink, ARefusedRenameLeavesTheDuplicateAndNoTemporaryName) {
  testing::TempFolder tree;
  const auto kept = tree.write("kept.jpg", "same");
  const auto duplicate = tree.write("dup.jpg", "same");
  const FileStatus before = read_status(duplicate);
  // Even root cannot rename over an immutable file.
  if (const auto failure = testing::set_immutable(duplicate, true); !failure.empty())
    GTEST_SKIP() << "immutable flag not available here: " << failure;
  EXPECT_THROW((void)replace_with_link(kept, read_status(kept).identity, duplicate, before.identity,
                                       folder_of(duplicate)),
               FileSystemError);
  // Reached even if the expectation above fails, because EXPECT_THROW does not end the test. The
  // flag has to go, or the file could not be deleted with the temporary folder.
  testing::set_immutable(duplicate, false);
  EXPECT_EQ(read_status(duplicate).identity, before.identity);
  EXPECT_EQ(testing::read_file(duplicate), "same");
  EXPECT_EQ(folder_names(tree.path()), (std::vector<std::string>{"dup.jpg", "kept.jpg"}));
}
#endif

// The link call creates the name or tells why it did not; it never overwrites an entry.
TEST(OpenFolderLink, ANewNameIsCreatedAndAnExistingOneIsLeftAsItWas) {
  // The rows differ in what new.jpg is before the call: absent, a file with other content, or a
  // second name of kept.jpg.
  const struct {
    const char* name;
    const char* existing_content;  // of the name asked for; nullptr: no such name yet
    bool same_file;                // the name asked for is a link of the file already
    LinkCreation outcome;
  } cases[] = {
      {"new name", nullptr, false, LinkCreation::created},
      {"name of another file", "other", false, LinkCreation::name_exists},
      {"name of the same file", nullptr, true, LinkCreation::name_exists},
  };
  for (const auto& c : cases) {
    testing::TempFolder tree;
    const auto kept = tree.write("kept.jpg", "same");
    const auto name = tree.path() / "new.jpg";
    if (c.existing_content != nullptr) tree.write("new.jpg", c.existing_content);
    if (c.same_file) fs::create_hard_link(kept, name);
    // Empty only in the row where the name does not exist yet. The branch that dereferences it
    // runs only for name_exists, where the file was there before.
    const std::optional<FileStatus> before =
        fs::exists(name) ? std::optional<FileStatus>(read_status(name)) : std::nullopt;

    // The new name is relative to the opened folder, while the file to link is given by its full
    // path.
    const LinkAttempt attempt = OpenFolder(tree.path()).create_hard_link(kept, "new.jpg");
    EXPECT_EQ(attempt.outcome, c.outcome) << c.name;
    // A name that is already taken is an expected answer and not a system failure, so there is no
    // message in that case either.
    EXPECT_TRUE(attempt.system_message.empty()) << c.name;
    if (c.outcome == LinkCreation::created) {
      EXPECT_EQ(read_status(name).identity, read_status(kept).identity) << c.name;
      EXPECT_EQ(read_status(kept).link_count, 2u) << c.name;
    } else {
      EXPECT_EQ(read_status(name).identity, before->identity) << c.name;
      // With same_file the two names shared the file beforehand, so the count stays at 2;
      // otherwise kept.jpg still has its one name.
      EXPECT_EQ(read_status(kept).link_count, c.same_file ? 2u : 1u) << c.name;
      EXPECT_EQ(testing::read_file(name), c.existing_content != nullptr ? c.existing_content : "same")
          << c.name;
    }
    EXPECT_EQ(folder_names(tree.path()), (std::vector<std::string>{"kept.jpg", "new.jpg"})) << c.name;
  }
}

// Differs from a taken name in that it throws. The folder must stay empty, so the failed attempt
// leaves no new.jpg behind.
TEST(OpenFolderLink, AMissingFileIsAFailureOfTheSystem) {
  testing::TempFolder tree;
  EXPECT_THROW((void)OpenFolder(tree.path()).create_hard_link(tree.path() / "gone.jpg", "new.jpg"),
               FileSystemError);
  EXPECT_TRUE(folder_names(tree.path()).empty());
}

// A later run never takes a temporary name left by a killed one for a user's file.
TEST(ReplaceWithLink, TemporaryNamesMatchNoCategory) {
  const std::string name = ".fenwyrd-link-0123456789abcdef.tmp";
  EXPECT_TRUE(is_temporary_link_name(name));
  EXPECT_FALSE(is_temporary_link_name("photo.jpg"));
  // Selects every category, the widest choice there is by category, and the name must still not
  // match.
  EXPECT_FALSE(name_matches(name, selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true))));
}

}  // namespace
}  // namespace fenwyrd
