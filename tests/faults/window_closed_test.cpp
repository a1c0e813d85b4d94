#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/fenwyrd_app.hpp"
#include "app/program_end.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* TREE_VARIABLE = "FENWYRD_WINDOW_CLOSED_TREE";
constexpr const char* CLOSE_AT_VARIABLE = "FENWYRD_WINDOW_CLOSED_AT_LINKS";
// The close is asked for at COPIES / 2 = 1500 links at the latest, so half the group is still to
// be linked at that count and the window can close mid-step.
constexpr int COPIES = 3000;  // one group in the folder itself, replaced first
constexpr int PAIRS = 200;

// The kept file of the big group: the folder's first listed file.
fs::path kept_file(const fs::path& tree) {
  // The listing order is the file system's own, not sorted by name, so this has to be asked before
  // a run changes names in the folder. The pairs folder is passed over, not being a regular file.
  for (const auto& entry : fs::directory_iterator(tree))
    if (entry.is_regular_file()) return entry.path();
  return {};
}

// Run only as the child of the test below. It starts a run through the window's button, as a
// user would, watches the kept file gain links in step 4 and closes the window once it has
// the given number; then it ends the way the program does.
TEST(WindowClosed, DISABLED_ChildClosesTheWindowDuringStep4) {
  const char* tree = std::getenv(TREE_VARIABLE);
  const char* close_at = std::getenv(CLOSE_AT_VARIABLE);
  ASSERT_TRUE(tree != nullptr && close_at != nullptr) << "started by DuringStep4KeepsEveryPath";
  const nlink_t links = static_cast<nlink_t>(std::atoi(close_at));
  const fs::path kept = kept_file(tree);
  // The program's end skips the destructors: the home made for this process goes now.
  fs::remove_all(std::getenv("HOME"));

  // Has to be set before QApplication is constructed, which is when Qt loads its platform plugin.
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  // QApplication keeps a reference to argc and uses argv later, so both must outlive it.
  int argc = 1;
  char name[] = "window_fault_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QMainWindow root;
  FenwyrdApp app(&root);
  // Nobody sits at the child, so a dialog waiting for an answer would hold it up; these answer at
  // once, and an error box counts as a failure.
  app.dialogs.ask_yes_no = [](QWidget*, const QString&, const QString&) { return true; };
  app.dialogs.ask_retry_cancel = [](QWidget*, const QString&, const QString&) { return false; };
  app.dialogs.show_error = [](QWidget*, const QString& title, const QString& text) {
    ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
  };
  app.dialogs.show_information = [](QWidget*, const QString&, const QString&) {};
  app.dialogs.choose_save_file = [](QWidget*, const QString&, bool) { return SaveChoice{}; };
  root.show();
  app.set_target_directory(QString::fromUtf8(tree));

  QTimer watch;
  // Interval 0 fires whenever the event loop has handled its pending events, so the link count is
  // looked at as often as the loop allows.
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, &root, [&] {
    struct stat info {};
    // Each linked duplicate adds one to st_nlink. Several links can appear between two ticks, so
    // an exact match could be jumped over.
    if (::stat(kept.c_str(), &info) == 0 && info.st_nlink >= links) {
      watch.stop();
      std::printf("closing at %lu links\n", static_cast<unsigned long>(info.st_nlink));
      root.close();
    }
  });
  watch.start();
  app.run_button->click();
  ASSERT_TRUE(app.run_active());
  const int status = QApplication::exec();
  // Has to come before the call below, which is expected not to return. With stdout sent to a file
  // the text is buffered, so it reaches the parent only if the program's end flushes it.
  std::printf(app.run_active() ? "left while the run was active\n" : "left after the run had ended\n");
  leave_after_event_loop(app, status);
  ADD_FAILURE() << "the program went on after its window was closed during a run";
}

// status is waitpid's raw value, to be read with WIFEXITED and WEXITSTATUS, or -1 when the child
// could not be started, which does not count as a normal exit.
struct ChildEnd {
  int status = 0;
  std::string output;
};

// Blocks until the child has ended. Its output goes to a temporary folder of its own, outside the
// tree, so that the snapshots do not see it.
ChildEnd run_child(const fs::path& tree, int close_at) {
  const TempFolder output_folder("window-child");
  const fs::path output = output_folder.path() / "output.txt";
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(TREE_VARIABLE) + "=" + tree.string());
  environment.push_back(std::string(CLOSE_AT_VARIABLE) + "=" + std::to_string(close_at));
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not grow from here on.
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=WindowClosed.DISABLED_ChildClosesTheWindowDuringStep4";
  // A DISABLED_ test is skipped even when the filter names it, unless this flag is given.
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added: descriptor 1 is already the file when 2 is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int failure = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildEnd end;
  if (failure != 0) {
    end.status = -1;
    return end;
  }
  while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
  }
  end.output = read_file(output);
  return end;
}

// The window closed at random moments of step 4 ends the program at once: every path is still
// there with its content, and a following run completes the job.
TEST(WindowClosed, DuringStep4KeepsEveryPath) {
  std::mt19937 random(std::random_device{}());
  std::size_t temporary_total = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder tree("window-closed");
    const std::string big = seeded_content(2048, 1);
    for (int copy = 0; copy < COPIES; ++copy) tree.write("c" + std::to_string(copy) + ".jpg", big);
    for (int pair = 0; pair < PAIRS; ++pair) {
      const std::string content = seeded_content(1024, static_cast<std::uint32_t>(pair + 2));
      tree.write("pairs/p" + std::to_string(pair) + "a.png", content);
      tree.write("pairs/p" + std::to_string(pair) + "b.png", content);
    }
    const TreeSnapshot before = snapshot_tree(tree.path());

    const int close_at = std::uniform_int_distribution<int>(2, COPIES / 2)(random);
    const ChildEnd end = run_child(tree.path(), close_at);
    ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status << "\n" << end.output;
    ASSERT_NE(end.output.find("left while the run was active"), std::string::npos) << end.output;

    const TreeSnapshot closed = snapshot_tree(tree.path());
    const std::size_t temporary = expect_every_path_kept(before, closed);
    temporary_total += temporary;
    // How far the group got once the window closed depends on how the threads ran; the links
    // the child saw before closing are all still there.
    const TreeEntry& kept = closed.at(kept_file(tree.path()).filename().string());
    EXPECT_GE(kept.links, static_cast<nlink_t>(close_at));

    RecordingReporter reporter;
    EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
    const TreeSnapshot finished = snapshot_tree(tree.path());
    EXPECT_EQ(expect_every_path_kept(before, finished), temporary);
    for (const auto& [content, names] : names_by_content(finished)) {
      std::set<ino_t> inodes;
      for (const auto& name : names)
        if (!name.ends_with(".tmp")) inodes.insert(finished.at(name).inode);
      EXPECT_EQ(inodes.size(), 1u) << names.front();
    }
  }
  RecordProperty("temporary_names_left", static_cast<int>(temporary_total));
}

}  // namespace
}  // namespace fenwyrd::testing
