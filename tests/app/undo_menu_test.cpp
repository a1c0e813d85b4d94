#include <filesystem>
#include <string>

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
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

using UndoMenuTest = WindowTest;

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
  ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
  QAction* undo = menus[0]->menu()->actions()[0];
  EXPECT_EQ(undo->text(), QStringLiteral("還原先前的執行(&U)..."));

  TempFolder tree;
  const std::string content = seeded_content(5000, 3);
  const fs::path first = tree.write("a/photo.jpg", content), second = tree.write("b/photo.jpg", content);
  ScanOptions options;
  options.directory = tree.path().string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.journal_folder = default_journal_folder();
  RecordingReporter reporter;
  process_files(options, reporter);
  ASSERT_TRUE(fs::equivalent(first, second));

  // The list shows the run; "還原" asks, then the undo runs on a worker with its log in the view.
  QStringList row;
  bool undo_enabled = false;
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
  EXPECT_FALSE(app.run_button->isEnabled());

  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 60000));
  EXPECT_FALSE(fs::equivalent(first, second));
  EXPECT_EQ(read_file(first), content);
  EXPECT_EQ(read_file(second), content);
  EXPECT_EQ(link_count(first), 1u);
  EXPECT_TRUE(log_text().contains(QStringLiteral("已還原 1 個檔案，使用了 0.00 MB 的磁碟空間。")))
      << log_text().toStdString();
  EXPECT_TRUE(app.run_button->isEnabled());
}

}  // namespace
}  // namespace fenwyrd::testing
