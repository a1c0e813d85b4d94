#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QPushButton>
#include <QTest>

#include "scan/journal/run_journal.hpp"
#include "scan/journal/undo_choice.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

using WorkerStartTest = WindowTest;

// The journal the run of folder wrote, from the folder the window reads them from.
fs::path journal_of(const fs::path& folder) {
  for (const auto& journal : undoable_runs())
    if (journal.folder == folder.string()) return journal.file;
  return {};
}

bool shown_done(const DialogScript& script) { return script.shown_title(QStringLiteral("完成")); }

// In a child process as nobody: calls start while that user may have a single process in all, so
// that the system refuses every thread, then lifts the limit and returns what finish returns as
// the child's exit code. Returns the child's raw wait status. Root is not held to the limit, so the
// child gives up root first. The window is painted only after the limit: Qt's painting waits
// forever for the threads it was refused.
int start_without_threads(const std::function<void()>& start, const std::function<int()>& finish) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit given{};
    if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getrlimit(RLIMIT_NPROC, &given) != 0) ::_exit(120);
    const rlimit limit{1, given.rlim_max};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(121);
    // Whatever happens, the child never returns into the test program.
    try {
      try {
        std::thread([] {}).join();
        ::_exit(122);  // the limit refuses nothing: the test would prove nothing
      } catch (const std::system_error&) {
      }
      start();
      if (::setrlimit(RLIMIT_NPROC, &given) != 0) ::_exit(123);
      ::_exit(finish());
    } catch (...) {
      ::_exit(125);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void give_to_nobody(const fs::path& folder) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
}
// When the system refuses a thread, a run and an undo alike go on on the window's thread and end
// in order, their files linked or made their own again.
TEST_F(WorkerStartTest, WithoutAThreadToBeHadARunAndAnUndoGoOnOnTheWindowsThread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody under a limit of processes";
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  struct Case {
    const char* name;
    bool undo;
  };
  for (const auto& [name, undo] : {Case{"run", false}, Case{"undo", true}}) {
    SCOPED_TRACE(name);
    TempFolder tree;
    const std::string content = seeded_content(4000, 7);
    const fs::path first = tree.write("a/photo.jpg", content), second = tree.write("b/photo.jpg", content);
    give_to_nobody(tree.path());
    fs::path journal;
    if (undo) {
      ScanOptions options;
      options.directory = tree.path().string();
      options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
      options.journal_folder = default_journal_folder();
      RecordingReporter reporter;
      process_files(options, reporter);
      ASSERT_TRUE(fs::equivalent(first, second));
      journal = journal_of(tree.path());
      ASSERT_FALSE(journal.empty());
    }
    // The history and the journals are written by the child.
    give_to_nobody(std::getenv("HOME"));
    script.shown.clear();
    script.answers = undo ? std::deque<bool>{false} : std::deque<bool>{true, false};

    const int status = start_without_threads(
        [&, undo = undo] {
          // In the child: the entry's change counts its folder's rule file, on a thread of its
          // own where one can be had, and a thread alive at the fork could hold a lock forever.
          app.set_target_directory(QString::fromStdString(tree.path().string()));
          if (undo)
            app.start_undo(journal);
          else
            QTest::mouseClick(app.run_button, Qt::LeftButton);
        },
        [this] {
          if (!QTest::qWaitFor([this] { return shown_done(script); }, 60000)) return 1;
          return !app.run_active() && app.run_button->isEnabled() && script.answers.empty() ? 0 : 2;
        });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "122: the child was given a thread; 125: an exception escaped the start";

    EXPECT_EQ(read_file(first), content);
    EXPECT_EQ(read_file(second), content);
    EXPECT_EQ(fs::equivalent(first, second), !undo);
    EXPECT_EQ(link_count(first), undo ? 1u : 2u);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
