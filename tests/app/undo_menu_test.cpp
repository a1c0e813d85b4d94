/*
 * Drives the undo entry of the window's menu from end to end: real files are linked by a direct
 * call to process_files, and the run is then undone through the dialog. The run and the window
 * share only the default journal folder, which is how the dialog comes to list it. Since the
 * dialog is modal, each test queues its clicks on a timer before triggering the action. The undo
 * itself goes on after the trigger returns, so the file checks wait for the closing message. The
 * second test undoes the same run twice and compares file state and journal text around the second
 * pass.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "scan/journal/run_journal.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

using UndoMenuTest = WindowTest;

// Matches the exact label and returns null when no button has it, which the callers assert on
// before clicking.
QPushButton* button_of(QDialog* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

TEST_F(UndoMenuTest, FileMenuComesBeforeHelpAndItsItemUndoesAChosenRunOnAWorker) {
  const QList<QAction*> menus = root.menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->menu()->title(), QStringLiteral("檔案(&F)"));
  EXPECT_EQ(menus[1]->menu()->title(), QStringLiteral("說明(&H)"));
  ASSERT_EQ(menus[0]->menu()->actions().size(), 2);
  EXPECT_EQ(menus[0]->menu()->actions()[0]->text(), QStringLiteral("檢視上次預覽(&R)..."));
  QAction* undo = menus[0]->menu()->actions()[1];
  EXPECT_EQ(undo->text(), QStringLiteral("還原先前的執行(&U)..."));

  TempFolder tree;
  const std::string content = seeded_content(5000, 3);
  const fs::path first = tree.write("a/photo.jpg", content), second = tree.write("b/photo.jpg", content);
  ScanOptions options;
  options.directory = tree.path().string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  // Must be the folder the window reads, or the run would not appear in its list.
  options.journal_folder = default_journal_folder();
  RecordingReporter reporter;
  process_files(options, reporter);
  // Both names must be one file here, otherwise the later check that they differ would prove
  // nothing.
  ASSERT_TRUE(fs::equivalent(first, second));

  // The list shows the run; "還原" asks, then the undo runs on a worker with its log in the view.
  QStringList row;
  bool undo_enabled = false;
  // Queued before the trigger, because trigger() returns only after the modal dialog closes; the
  // timer fires inside the dialog's own event loop. A failed ASSERT in here leaves just the
  // lambda, so the values are copied out and checked afterwards.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* runs = dialog->findChild<QTreeWidget*>(QStringLiteral("runs"));
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->topLevelItemCount(), 1);
    for (int column = 0; column < 3; ++column) row << runs->topLevelItem(0)->text(column);
    QPushButton* undo_button = button_of(dialog, QStringLiteral("還原"));
    ASSERT_NE(undo_button, nullptr);
    undo_enabled = undo_button->isEnabled();
    QTest::mouseClick(undo_button, Qt::LeftButton);
  });
  script.answers = {true, false};  // Yes to the question, No to saving the log
  undo->trigger();
  EXPECT_EQ(row.value(0), QString::fromStdString(tree.path().string()));
  EXPECT_EQ(row.value(2), QStringLiteral("1"));
  EXPECT_TRUE(undo_enabled);
  ASSERT_FALSE(script.shown.empty());
  EXPECT_EQ(script.shown[0].title, QStringLiteral("還原先前的執行"));
  // The trigger has returned but the undo is not yet reported as finished, so no new run can be
  // started.
  EXPECT_FALSE(app.run_button->isEnabled());

  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 60000));
  EXPECT_FALSE(fs::equivalent(first, second));
  EXPECT_EQ(read_file(first), content);
  EXPECT_EQ(read_file(second), content);
  EXPECT_EQ(link_count(first), 1u);
  // The restored copy takes 5000 / 1048576, about 0.0048 MB, which prints as 0.00.
  EXPECT_TRUE(log_text().contains(QStringLiteral("已還原 1 個檔案，使用了 0.00 MB 的磁碟空間。")))
      << log_text().toStdString();
  EXPECT_TRUE(app.run_button->isEnabled());
}

// The file behind a name and its times, read with stat before anything reads the content.
std::vector<std::int64_t> name_state(const fs::path& path) {
  const LinkStatus link = link_status(path);
  std::vector<std::int64_t> state{
      static_cast<std::int64_t>(link.device), static_cast<std::int64_t>(link.file_id),
      static_cast<std::int64_t>(link.link_count), fs::last_write_time(path).time_since_epoch().count()};
  // The access time is added only off Windows, giving five values there and four on Windows. Both
  // sides of a comparison come from the same system, so the lengths agree.
  if (!running_on_windows()) {
    SystemStatus info;
    EXPECT_TRUE(system_status(path, info));
    state.push_back(info.accessed_ns);
  }
  return state;
}

TEST_F(UndoMenuTest, UndoingARunAgainSaysWhenItWasUndoneAndChangesNothing) {
  TempFolder data("data");
  // A fresh data folder keeps journals of other tests out, so exactly one is listed below and the
  // first row is this run. Both variables are declared after data and so go out of scope before
  // it.
  const ScopedEnvironment xdg("XDG_DATA_HOME", data.path());
  const ScopedEnvironment local("LOCALAPPDATA", data.path());
  TempFolder tree;
  const std::string content = seeded_content(7000, 4);
  const fs::path first = tree.write("a/clip.mp4", content), second = tree.write("b/clip.mp4", content);
  // Gives the two files different modification times before they are linked.
  fs::last_write_time(second, fs::file_time_type::clock::now() - std::chrono::hours(40));
  ScanOptions options;
  options.directory = tree.path().string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.journal_folder = default_journal_folder();
  RecordingReporter reporter;
  process_files(options, reporter);
  ASSERT_TRUE(fs::equivalent(first, second));
  const auto journals = list_journals(default_journal_folder());
  ASSERT_EQ(journals.size(), 1u);

  QAction* undo = root.menuBar()->actions()[0]->menu()->actions()[1];
  // The first run of the list, "還原", Yes to the question and No to saving the log; then the
  // end of the run as after any other.
  const auto undo_through_menu = [&] {
    // Without this the closing title of the first pass would satisfy the wait of the second at
    // once.
    script.shown.clear();
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      QPushButton* undo_button = button_of(dialog, QStringLiteral("還原"));
      ASSERT_NE(undo_button, nullptr);
      QTest::mouseClick(undo_button, Qt::LeftButton);
    });
    script.answers = {true, false};
    undo->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 60000));
    // An empty queue shows that both questions were asked, also when the run had already been
    // undone.
    EXPECT_TRUE(script.answers.empty());
    EXPECT_TRUE(app.run_button->isEnabled());
  };
  undo_through_menu();
  ASSERT_FALSE(fs::equivalent(first, second));
  // Read again from disk, because the entry in journals was loaded before the undo.
  const auto undone_time = read_journal(journals[0].file).undone_time;
  ASSERT_TRUE(undone_time.has_value());
  // Taken after the first undo and before the second, so that any later difference comes from the
  // second pass.
  const std::vector<std::int64_t> first_before = name_state(first), second_before = name_state(second);
  const std::string journal_text = read_file(journals[0].file);

  undo_through_menu();
  EXPECT_TRUE(log_text().contains(
      QString::fromStdString("此執行已於 " + *undone_time + " 還原，沒有需要還原的檔案。")))
      << log_text().toStdString();
  // The first undo logs this phrase, so its absence also shows that the view no longer holds the
  // earlier log.
  EXPECT_FALSE(log_text().contains(QStringLiteral("已還原 "))) << log_text().toStdString();
  // The states are compared before the contents are read, since reading can change the access
  // time.
  EXPECT_EQ(name_state(first), first_before);
  EXPECT_EQ(name_state(second), second_before);
  EXPECT_EQ(read_file(first), content);
  EXPECT_EQ(read_file(second), content);
  EXPECT_EQ(read_file(journals[0].file), journal_text);
}

}  // namespace
}  // namespace fenwyrd::testing
