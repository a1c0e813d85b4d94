#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/replace/deferred_release.hpp"
#include "scan/run_steps.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// Runs body in a child process as nobody, allowed at most `processes` processes and threads of
// that user in all; returns the child's raw wait status. Root is not held to the limit, so the
// child gives up root first.
int run_limited(rlim_t processes, const std::function<int()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{processes, processes};
    if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(120);
    // Whatever happens, the child never returns into the test program.
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(125);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void skip_unless_root() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody under a limit of processes";
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
}

// With no thread to be had, or only a few, every chunk is still worked and consumed once, in order.
TEST(RefusedResources, OrderedChunksGoOnWithTheThreadsTheSystemGives) {
  skip_unless_root();
  if (IsSkipped()) return;
  for (const rlim_t processes : {1, 3}) {
    const int status = run_limited(processes, [] {
      std::vector<int> worked(1000, 0);
      std::vector<std::size_t> consumed;
      run_in_ordered_chunks(
          worked.size(), 7, 16, 16,
          [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++worked[i];
          },
          [&](std::size_t begin, std::size_t) { consumed.push_back(begin); });
      for (const int count : worked)
        if (count != 1) return 1;
      for (std::size_t i = 0; i < consumed.size(); ++i)
        if (consumed[i] != i * 7) return 2;
      return consumed.size() == (1000 + 6) / 7 ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << processes << " processes: ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << processes << " processes";
  }
}

Candidate compared(const fs::path& path) {
  return {path, read_status(path), read_status(path.parent_path()).identity};
}

// Step 4 without a single further thread (its groups and the closing of replaced files alike):
// every duplicate is still replaced and verified, and nothing is lost.
TEST(RefusedResources, StepFourReplacesEveryDuplicateWithoutFurtherThreads) {
  skip_unless_root();
  if (IsSkipped()) return;
  TempFolder tree("no-threads-step4");
  fs::permissions(tree.path(), fs::perms::all);
  const passwd* nobody = ::getpwnam("nobody");
  DigestGroups hashes;
  for (int group = 0; group < 50; ++group) {
    const std::string content = seeded_content(3000, static_cast<std::uint32_t>(group));
    DigestGroup& digest_group = hashes.emplace_back();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      const auto path = tree.write(fs::path("g" + std::to_string(group)) / name, content);
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(::chown(path.parent_path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      digest_group.files.push_back(compared(path));
    }
  }
  const TreeSnapshot before = snapshot_tree(tree.path());

  const int status = run_limited(1, [&] {
    RecordingReporter reporter;
    const ReplacementSummary summary = replace_duplicates(hashes, false, reporter);
    return summary.duplicates_found == 100 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const TreeSnapshot after = snapshot_tree(tree.path());
  EXPECT_EQ(expect_every_path_kept(before, after), 0u);
  for (int group = 0; group < 50; ++group) {
    const std::string folder = "g" + std::to_string(group) + "/";
    EXPECT_EQ(after.at(folder + "b.jpg").inode, after.at(folder + "a.jpg").inode) << folder;
    EXPECT_EQ(after.at(folder + "c.jpg").inode, after.at(folder + "a.jpg").inode) << folder;
  }
}

// fenwyrd-cli over 3,000 files with its address space cut short, so that the system refuses the
// threads of step 2 and the memory behind them: the run goes on with what it is given and ends in
// order, recorded, every path as it was. The files differ in size, so that step 3, which has a
// pool of its own, has nothing to do. What the threads it was given leave of a small limit
// depends on the build (an unoptimised one needs more) and on how many of step 1's threads are alive
// at once, so below the largest limit the run may instead end on a refused allocation, in the same
// order.
TEST(RefusedResources, TheCommandLineEndsInOrderWithItsAddressSpaceCutShort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory alone is more than the limits here";
#endif
  TempFolder tree("address-space");
  for (int i = 1; i <= 3000; ++i)
    tree.write(fs::path("f" + std::to_string(i % 30)) / (std::to_string(i) + ".jpg"), std::string(i, 'x'));
  const TreeSnapshot before = snapshot_tree(tree.path());
  for (const rlim_t megabytes : {20, 30, 40, 60, 80}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    fs::remove(HISTORY_FILE());
    const fs::path output = tree.path().parent_path() / (tree.path().filename().string() + ".out");
    const pid_t child = ::fork();
    if (child == 0) {
      const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int input = ::open("/dev/null", O_RDONLY);
      const rlimit limit{megabytes << 20, megabytes << 20};
      if (file < 0 || input < 0 || ::dup2(input, 0) < 0 || ::dup2(file, 1) < 0 || ::dup2(file, 2) < 0 ||
          ::setrlimit(RLIMIT_AS, &limit) != 0)
        ::_exit(120);
      ::execl(FENWYRD_CLI_PATH, FENWYRD_CLI_PATH, "--yes", tree.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string text = read_file(output);
    fs::remove(output);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
    const bool memory_refused = text.find("發生嚴重錯誤，任務終止:\n") != std::string::npos &&
                                text.find("std::bad_alloc") != std::string::npos;
    if (megabytes == 80 || !memory_refused) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << text;
      EXPECT_NE(text.find("未發現任何潛在重複檔案。"), std::string::npos) << text;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 3) << text;
    }
    EXPECT_NE(text.find("總執行時間: "), std::string::npos) << text;
    EXPECT_TRUE(load_history().contains(tree.path().string())) << text;
    EXPECT_EQ(snapshot_tree(tree.path()), before);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
