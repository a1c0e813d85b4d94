#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include "app/program_end.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* TREE_VARIABLE = "FENWYRD_ABANDONED_RUN_TREE";
constexpr const char* HOME_VARIABLE = "FENWYRD_ABANDONED_RUN_HOME";
constexpr int GROUPS = 20;
constexpr std::size_t FILE_SIZE = 4096;

fs::path file_of(int group, int copy) {
  return fs::path("group" + std::to_string(group)) / ("copy" + std::to_string(copy) + ".jpg");
}

// Run only as the child of the test below: starts a run through the button whose history
// cannot be written, and closes the window while the worker waits for the answer to the
// retry question, then ends the way the program does.
TEST(AbandonedRun, DISABLED_ChildClosesTheWindowDuringARun) {
  // Copied: changing the environment may free what getenv returned (it does on Windows).
  const char* tree_variable = std::getenv(TREE_VARIABLE);
  const char* home_variable = std::getenv(HOME_VARIABLE);
  ASSERT_TRUE(tree_variable != nullptr && home_variable != nullptr)
      << "started by ClosingTheWindowEndsTheProgramAtOnce";
  const std::string tree = tree_variable, home = home_variable;
  // The history goes to the parent's folder; the one made for this process would be left behind.
  std::error_code ignored;
  fs::remove(std::getenv("HOME"), ignored);
  qputenv("HOME", home.c_str());
  qputenv("USERPROFILE", home.c_str());  // where the history is on Windows

  QMainWindow root;
  FenwyrdApp app(&root);
  DialogScript script;
  script.install(app);
  script.answers = {true};
  app.dialogs.ask_retry_cancel = [&](QWidget*, const QString&, const QString&) {
    std::printf("closing during the run\n");
    root.close();
    return true;  // the worker tries again and waits for a question that is never shown
  };
  root.show();
  app.set_target_directory(QString::fromStdString(tree));
  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(app.run_active()) << ::testing::PrintToString(script.shown);
  const int status = QApplication::exec();
  if (app.run_active()) std::printf("leaving while the run is active\n");
  leave_after_event_loop(app, status);
  ADD_FAILURE() << "the program went on after its window was closed during a run";
}

TEST(AbandonedRun, ClosingTheWindowEndsTheProgramAtOnceLeavingEveryPath) {
  TempFolder tree("abandoned");
  TempFolder home("abandoned-home");
  // A folder where the history file belongs: writing it fails even for root.
  fs::create_directory(home.path() / ".fenwyrd_history.json");
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 0; copy < 2; ++copy) tree.write(file_of(group, copy), seeded_content(FILE_SIZE, group));

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromUtf8(TREE_VARIABLE), QString::fromStdString(tree.path().string()));
  environment.insert(QString::fromUtf8(HOME_VARIABLE), QString::fromStdString(home.path().string()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=AbandonedRun.DISABLED_ChildClosesTheWindowDuringARun"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const std::string output = child.readAll().toStdString();

  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("leaving while the run is active"), std::string::npos) << output;
  for (int group = 0; group < GROUPS; ++group) {
    for (int copy = 0; copy < 2; ++copy)
      ASSERT_EQ(read_file(tree.path() / file_of(group, copy)), seeded_content(FILE_SIZE, group))
          << file_of(group, copy);
    EXPECT_TRUE(fs::equivalent(tree.path() / file_of(group, 0), tree.path() / file_of(group, 1)));
  }
}

}  // namespace
}  // namespace fenwyrd::testing
