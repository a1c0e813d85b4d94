#include <sys/wait.h>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

// A reader that leaves after three lines (| head -n 3) while the run still has much to say: the
// run goes on to its end, links every group, records itself and exits 0, never of a signal.
TEST(ClosedOutput, TheRunEndsInOrderWhenItsReaderLeaves) {
  TempFolder tree("closed-output");
  constexpr int GROUPS = 300;  // detail lines far beyond what the pipe holds
  for (int group = 0; group < GROUPS; ++group) {
    const std::string content = seeded_content(100, static_cast<std::uint32_t>(group));
    tree.write("g" + std::to_string(group) + "/a.jpg", content);
    tree.write("g" + std::to_string(group) + "/b.jpg", content);
  }

  CliChild child({"--yes", "--details", tree.path().string()});
  for (int line = 0; line < 3; ++line) ASSERT_TRUE(child.next_line());
  child.close_output();
  const int status = child.wait();

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.error_output();
  const TreeSnapshot after = snapshot_tree(tree.path());
  for (int group = 0; group < GROUPS; ++group) {
    const std::string folder = "g" + std::to_string(group);
    EXPECT_EQ(after.at(folder + "/a.jpg").inode, after.at(folder + "/b.jpg").inode) << folder;
  }
  EXPECT_TRUE(load_history().contains(tree.path().string())) << "the run was not recorded";
}

}  // namespace
}  // namespace fenwyrd::testing
