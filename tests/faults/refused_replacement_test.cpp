#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/faults/hooked_run.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

const std::string CONTENT_A = seeded_content(3000, 1);
const std::string CONTENT_X = seeded_content(3000, 2);

// What a case sets up beside the common tree, and undoes at the end.
struct Setting {
  const TempFolder& tree;
  const TempFolder& outside;
  MountedFolder& mount;
  std::vector<fs::path> immutable;        // cleared again before the folders go
  std::vector<fs::path> write_protected;  // made writable again before the folders go

  ~Setting() {
    for (const auto& path : immutable) set_immutable(path, false);
    for (const auto& path : write_protected)
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
  // Immutable when the system allows it; without root, a folder without write permission
  // refuses just as well.
  std::string refuse_changes(const fs::path& path) {
    if (const auto failure = set_immutable(path, true); failure.empty()) {
      immutable.push_back(path);
      return {};
    } else if (::geteuid() == 0 || !fs::is_directory(path)) {
      return "immutable flag not available here: " + failure;
    }
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_protected.push_back(path);
    return {};
  }
};

struct RefusalCase {
  const char* name;
  // Builds the case's part of the tree; returns why that cannot be done here, or nothing.
  std::function<std::string(Setting&)> prepare;
  // Paths (relative to the tree) that must stay exactly as they were.
  std::vector<std::string> refused;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase CASES[] = {
    {"ImmutableDuplicate",
     [](Setting& setting) { return setting.refuse_changes(setting.tree.write("locked/b.jpg", CONTENT_A)); },
     {"locked/b.jpg"}},
    {"FolderThatCannotBeWritten",
     [](Setting& setting) {
       setting.tree.write("locked/b.jpg", CONTENT_A);
       return setting.refuse_changes(setting.tree.path() / "locked");
     },
     {"locked/b.jpg"}},
    {"KeptFileThatCannotTakeALink",
     [](Setting& setting) { return setting.refuse_changes(setting.tree.path() / "a.jpg"); },
     {"a.jpg", "open/c.jpg"}},
};

class RefusedReplacement : public ::testing::TestWithParam<RefusalCase> {};

// The system refuses one replacement: the duplicate stays as it was, no temporary name is
// left, the refusal is a detail line with the system's reason, and the run goes on. Volumes
// known beforehand to refuse every replacement are volume_limits_test's.
TEST_P(RefusedReplacement, LeavesTheDuplicateAndNoTemporaryNameAndTheRunGoesOn) {
  TempFolder tree("refused");
  TempFolder outside("refused-outside");
  tree.write("a.jpg", CONTENT_A);  // a file of the folder itself: walked first, so kept
  tree.write("open/c.jpg", CONTENT_A);
  tree.write("other/p.jpg", "second group");
  tree.write("other/q.jpg", "second group");
  MountedFolder mount;
  Setting setting{tree, outside, mount, {}, {}};
  if (const auto failure = GetParam().prepare(setting); !failure.empty()) GTEST_SKIP() << failure;
  const TreeSnapshot before = snapshot_tree(tree.path());

  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const TreeSnapshot after = snapshot_tree(tree.path());
  const auto lines = reporter.lines_without_times();

  EXPECT_EQ(expect_every_path_kept(before, after), 0u) << "a temporary name was left";
  bool any_logged = false;
  for (const auto& name : GetParam().refused) {
    EXPECT_EQ(after.at(name).inode, before.at(name).inode) << name;
    EXPECT_EQ(after.at(name).links, before.at(name).links) << name;
    const std::string outcome = outcome_line(lines, tree.path() / name);
    if (outcome.empty()) continue;  // the kept file of its group
    any_logged = true;
    // The system's reason, naming the duplicate (never the temporary name of its link).
    EXPECT_TRUE(outcome == "    -> 錯誤：跨磁碟機，無法建立硬連結。" ||
                (outcome.starts_with("    -> 錯誤：處理失敗: ") &&
                 outcome.ends_with(": " + (tree.path() / name).string())))
        << name << ": " << outcome;
  }
  EXPECT_TRUE(any_logged);
  EXPECT_EQ(after.at("other/p.jpg").inode, after.at("other/q.jpg").inode) << "the run did not go on";
  if (std::find(GetParam().refused.begin(), GetParam().refused.end(), "open/c.jpg") ==
      GetParam().refused.end()) {
    EXPECT_EQ(after.at("open/c.jpg").inode, after.at("a.jpg").inode);
  }
  EXPECT_EQ(reporter.finished_count, 1);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedReplacement, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// An append-only folder takes the link's temporary name but refuses the rename and the removal:
// the duplicate stays, and its line tells both the refusal and the name left behind.
TEST(RefusedReplacement, AppendOnlyFolderNamesTheTemporaryNameLeftBehind) {
  TempFolder tree("append-only");
  tree.write("a.jpg", CONTENT_A);
  const auto duplicate = tree.write("ap/b.jpg", CONTENT_A);
  if (const auto failure = set_append_only(tree.path() / "ap", true); !failure.empty())
    GTEST_SKIP() << "append-only flag not available here: " << failure;
  struct Clear {
    fs::path folder;
    ~Clear() { set_append_only(folder, false); }
  } clear{tree.path() / "ap"};
  const TreeSnapshot before = snapshot_tree(tree.path());

  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const TreeSnapshot after = snapshot_tree(tree.path());

  ASSERT_EQ(expect_every_path_kept(before, after), 1u);
  const std::string left = temporary_names(after).front();
  EXPECT_EQ(after.at("ap/b.jpg").inode, before.at("ap/b.jpg").inode);
  EXPECT_EQ(outcome_line(reporter.lines, duplicate),
            "    -> 錯誤：處理失敗: Operation not permitted: " + duplicate.string() +
                "；暫存名稱已留下，無法移除: Operation not permitted: " + (tree.path() / left).string());
}

}  // namespace
}  // namespace fenwyrd::testing
