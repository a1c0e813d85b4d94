#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/faults/hooked_run.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

const std::string OWNER_DIFFERS = "    -> 擁有者或權限與保留的檔案不同，改為保留此檔案。";
const std::string LINKED = "    -> 成功取代為硬連結 (已驗證)。";

struct Access {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Access&) const = default;
  auto operator<=>(const Access&) const = default;
};

Access access_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// A link shares one owner, group and set of permission bits. Over equal files of three owners,
// of one owner with two modes and of one owner with two groups, each kind's copies are linked
// among themselves and never with another's; every path keeps its owner, group and mode.
TEST(OwnersAndPermissions, EachOwnersCopiesAreLinkedAmongThemselvesAndNoOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
  // Each call overwrites the last one's answer: the ids are taken at once.
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) GTEST_SKIP() << "no user nobody";
  const Access NOBODY{user->pw_uid, user->pw_gid, 0644};
  user = ::getpwnam("daemon");
  if (user == nullptr) GTEST_SKIP() << "no user daemon";
  const Access DAEMON{user->pw_uid, user->pw_gid, 0600};
  ASSERT_NE(NOBODY.owner, DAEMON.owner);
  ASSERT_NE(NOBODY.group, DAEMON.group);
  const Access ROOT{0, 0, 0644};
  const Access NOBODY_PRIVATE{NOBODY.owner, NOBODY.group, 0600};
  const Access NOBODY_IN_DAEMONS_GROUP{NOBODY.owner, DAEMON.group, 0644};
  const std::map<std::string, Access> files = {
      {"one/a.jpg", NOBODY},          {"one/more/d.jpg", NOBODY},
      {"two/b.jpg", DAEMON},          {"two/more/e.jpg", DAEMON},
      {"three/c.jpg", ROOT},          {"three/more/f.jpg", ROOT},
      {"four/g.jpg", NOBODY_PRIVATE}, {"five/h.jpg", NOBODY_IN_DAEMONS_GROUP},
  };
  TempFolder tree("owners");
  const std::string content = seeded_content(5000, 11);
  for (const auto& [name, access] : files) {
    const auto path = tree.write(name, content);
    ASSERT_EQ(::chown(path.c_str(), access.owner, access.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), access.mode), 0);
  }

  const CliRun run = run_cli_to_end({"--yes", "--details", tree.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.error_output;

  const TreeSnapshot after = snapshot_tree(tree.path());
  std::map<Access, std::set<ino_t>> inodes_of_kind;
  for (const auto& [name, access] : files) {
    EXPECT_EQ(access_of(tree.path() / name), access) << name << ": owner, group or mode changed";
    EXPECT_EQ(read_file(tree.path() / name), content) << name;
    inodes_of_kind[access].insert(after.at(name).inode);
  }
  std::set<ino_t> all;
  for (const auto& [access, inodes] : inodes_of_kind) {
    EXPECT_EQ(inodes.size(), 1u) << "copies of one owner and mode were not linked";
    all.insert(inodes.begin(), inodes.end());
  }
  EXPECT_EQ(all.size(), inodes_of_kind.size()) << "files of different owners or modes were linked";
  // The first of each kind but the kept file's says why it is kept; the others are linked.
  std::size_t owner_lines = 0, linked_lines = 0;
  for (const auto& line : run.lines) {
    owner_lines += line == OWNER_DIFFERS;
    linked_lines += line == LINKED;
  }
  EXPECT_EQ(owner_lines, 4u);
  EXPECT_EQ(linked_lines, 3u);
  EXPECT_EQ(run.lines.end()[-4], "總共處理了 3 個驗證成功的重複檔案。");
}

// A change of mode between the comparison and the replacement stops it, like a change of content.
TEST(OwnersAndPermissions, AModeChangedAfterComparisonStopsTheReplacement) {
  TempFolder tree("mode-changed");
  const std::string content = seeded_content(5000, 12);
  tree.write("a.jpg", content);
  const auto duplicate = tree.write("sub/b.jpg", content);
  ASSERT_EQ(::chmod(duplicate.c_str(), 0644), 0);
  HookedReporter reporter;
  reporter.after_hashing = [&] { ::chmod(duplicate.c_str(), 0600); };
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  EXPECT_EQ(outcome_line(reporter.lines, duplicate),
            "    -> 錯誤：處理失敗: 檔案在比對後已被修改: " + duplicate.string());
  EXPECT_EQ(access_of(duplicate).mode, 0600u);
  EXPECT_NE(snapshot_tree(tree.path()).at("sub/b.jpg").inode, snapshot_tree(tree.path()).at("a.jpg").inode);
}

}  // namespace
}  // namespace fenwyrd::testing
