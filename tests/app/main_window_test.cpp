/*
 * Checks the main window as it stands outside a run: start values, section order, Tab order,
 * resizing and the folder entry. The tests read the widgets that FenwyrdApp exposes and find the
 * others by searching root, where section picks a group box by its title. The folder chooser is
 * scripted: a test sets script.chosen_folder, calls select_directory and reads the entry.
 */
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "fenwyrd_version.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

using MainWindowTest = WindowTest;

// The texts of one grid row, left to right. Empty cells are skipped, so a row of three in a grid
// of four columns gives three texts. The cast is unchecked: each widget in the row must be a
// QCheckBox.
QStringList check_box_texts_in_row(const QGridLayout& grid, int row) {
  QStringList texts;
  for (int column = 0; column < grid.columnCount(); ++column) {
    const QLayoutItem* item = grid.itemAtPosition(row, column);
    if (item == nullptr) continue;
    texts << static_cast<const QCheckBox*>(item->widget())->text();
  }
  return texts;
}

// Finds a section by its exact title and returns null when there is none. The callers use the
// result straight away, so a title changed in the window has to be changed in the tests as well.
const QGroupBox* section(const QMainWindow& root, const QString& title) {
  for (const QGroupBox* box : root.findChildren<QGroupBox*>())
    if (box->title() == title) return box;
  return nullptr;
}

TEST_F(MainWindowTest, StartsWithEveryCategoryCheckedOptionsClearAndEmptyEntryAndLog) {
  EXPECT_EQ(root.windowTitle(), QStringLiteral("重複檔案處理工具 (v%1)").arg(FENWYRD_VERSION));
  EXPECT_EQ(root.size(), QSize(800, 700));
  // A window of fixed size has equal minimum and maximum sizes.
  EXPECT_NE(root.minimumSize(), root.maximumSize()) << "the window stays resizable";

  EXPECT_EQ(app.category_vars(), std::vector<bool>(FILE_CATEGORIES.size(), true));
  for (std::size_t index = 0; index < FILE_CATEGORIES.size(); ++index)
    EXPECT_EQ(app.category_boxes[index]->text().toStdString(), FILE_CATEGORIES[index].label)
        << "category_vars follow the definition order";
  EXPECT_FALSE(app.compare_dates_var());
  EXPECT_FALSE(app.show_hash_progress_var());
  EXPECT_FALSE(app.show_duplicate_details_var());
  EXPECT_FALSE(app.preview_var());
  EXPECT_EQ(app.compare_dates_box->text(), QStringLiteral("啟用嚴格日期比對 (可能錯失部分副本)"));
  EXPECT_EQ(app.show_hash_progress_box->text(), QStringLiteral("顯示計算雜湊值的詳細進度"));
  EXPECT_EQ(app.show_duplicate_details_box->text(), QStringLiteral("顯示找到的每組重複檔案詳情"));
  EXPECT_EQ(app.preview_box->text(), QStringLiteral("僅預覽，不修改任何檔案"));
  EXPECT_EQ(app.replace_method_var(), ReplaceMethod::link);
  EXPECT_TRUE(app.link_method_button->isChecked());
  EXPECT_EQ(app.link_method_button->text(), QStringLiteral("硬連結"));
  EXPECT_EQ(app.clone_method_button->text(), QStringLiteral("共用資料區塊 (各檔案保持獨立)"));
  EXPECT_EQ(app.auto_method_button->text(), QStringLiteral("自動 (可共用時共用，否則使用硬連結)"));

  EXPECT_TRUE(app.target_directory().isEmpty());
  EXPECT_TRUE(log_text().isEmpty());
  EXPECT_TRUE(app.log_area->isReadOnly());
  EXPECT_FALSE(app.progress_line_started);
  EXPECT_EQ(app.progress->value(), 0);
  EXPECT_TRUE(app.run_button->isEnabled());
  EXPECT_EQ(app.run_button->text(), QStringLiteral("開始掃描與處理"));
}

TEST_F(MainWindowTest, SectionsComeInOrderAndCategoryGridFollowsDisplayOrder) {
  QStringList titles;
  for (const QGroupBox* box : root.findChildren<QGroupBox*>()) titles << box->title();
  EXPECT_EQ(titles,
            (QStringList{QStringLiteral("1. 選擇要掃描的資料夾"), QStringLiteral("2. 選擇掃描的檔案類型"),
                         QStringLiteral("3. 進階篩選與日誌選項"), QStringLiteral("執行日誌")}));

  const auto* grid =
      qobject_cast<const QGridLayout*>(section(root, QStringLiteral("2. 選擇掃描的檔案類型"))->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(check_box_texts_in_row(*grid, 0),
            (QStringList{QStringLiteral("CAD 檔案 (CAD)"), QStringLiteral("Office 文件 (Office)"),
                         QStringLiteral("PDF 文件 (PDF)"), QStringLiteral("圖片 (Images)")}));
  EXPECT_EQ(check_box_texts_in_row(*grid, 1),
            (QStringList{QStringLiteral("壓縮檔 (Archives)"), QStringLiteral("影片 (Videos)"),
                         QStringLiteral("音訊 (Audio)")}));

  const auto* options =
      qobject_cast<const QGridLayout*>(section(root, QStringLiteral("3. 進階篩選與日誌選項"))->layout());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->itemAtPosition(0, 0)->widget(), app.compare_dates_box);
  EXPECT_EQ(options->itemAtPosition(1, 0)->widget(), app.show_hash_progress_box);
  EXPECT_EQ(options->itemAtPosition(1, 1)->widget(), app.show_duplicate_details_box);
  EXPECT_EQ(options->itemAtPosition(2, 0)->widget(), app.preview_box);
}

// The method's choice sits under the options, labelled, and Tab reaches it after them and before
// the exclusion button and Start; the arrow keys then move the choice.
TEST_F(MainWindowTest, TheMethodChoiceFollowsTheOptionsInTheTabOrder) {
  // The lookup gives no object name, so it relies on this label being the first QLabel found under
  // the window.
  const auto* label = root.findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("取代方式:"));
  // mapTo puts both widgets in the window's coordinates; their own positions are relative to their
  // parents and could not be compared.
  EXPECT_GT(app.link_method_button->mapTo(&root, QPoint()).y(), app.preview_box->mapTo(&root, QPoint()).y());
  EXPECT_LT(app.link_method_button->mapTo(&root, QPoint()).y(), app.run_button->mapTo(&root, QPoint()).y());

  root.show();
  // Without an active window QApplication::focusWidget has nothing to return, and the key clicks
  // below are sent to that widget.
  QApplication::setActiveWindow(&root);
  app.preview_box->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), app.link_method_button);
  // The arrow moves the choice inside the group of radio buttons, from link to clone. Tab then
  // leaves the group as a whole, so the next stop is the exclusion button and not the third
  // method.
  QTest::keyClick(app.link_method_button, Qt::Key_Right);
  EXPECT_EQ(app.replace_method_var(), ReplaceMethod::clone);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), app.exclude_button);
}

TEST_F(MainWindowTest, EnlargingTheWindowGivesAllExtraHeightToTheLog) {
  // Lets pending layout work finish, so that the heights noted here are the settled ones.
  QApplication::processEvents();
  const QGroupBox* folder = section(root, QStringLiteral("1. 選擇要掃描的資料夾"));
  const QGroupBox* log = section(root, QStringLiteral("執行日誌"));
  const int folder_height = folder->height();
  const int log_height = log->height();
  const int gap_below_bar = root.centralWidget()->height() - app.progress->geometry().bottom();

  // The window starts 700 high, so this adds 200, and the checks below want the whole 200 in the
  // log section.
  root.resize(800, 900);
  QApplication::processEvents();

  EXPECT_EQ(folder->height(), folder_height);
  EXPECT_EQ(log->height(), log_height + 200);
  EXPECT_EQ(root.centralWidget()->height() - app.progress->geometry().bottom(), gap_below_bar)
      << "the progress bar stays at the bottom edge";
}

TEST_F(MainWindowTest, ChosenFolderFillsEntryNormalisedWithNativeSeparatorsAndCancelKeepsIt) {
  struct Case {
    QString chooser_returns;
    QString entry_before;
    QString entry_after;
  };
  std::vector<Case> cases = {
      {QStringLiteral("/tmp//photos/./2024/"), QString(),
       QDir::toNativeSeparators(QStringLiteral("/tmp/photos/2024"))},
      {QStringLiteral("/tmp/a/../相片"), QStringLiteral("typed"),
       QDir::toNativeSeparators(QStringLiteral("/tmp/相片"))},
      {QString(), QStringLiteral("kept as typed/"), QStringLiteral("kept as typed/")},
  };
  // What Qt's chooser returns on Windows: forward slashes, a drive root with its separator.
  if (running_on_windows())
    cases.insert(
        cases.end(),
        {
            {QStringLiteral("C:/Users/相片/"), QString(), QStringLiteral("C:\\Users\\相片")},
            {QStringLiteral("R:/"), QString(), QStringLiteral("R:\\")},
            {QStringLiteral("//server/share/相片"), QString(), QStringLiteral("\\\\server\\share\\相片")},
        });
  for (const Case& c : cases) {
    // The entry is filled first so that a cancel, which is an empty result, can be seen to leave
    // it alone: "kept as typed/" even keeps its trailing slash, while "/tmp/a/../相片" replaces
    // "typed" with the tidied path.
    app.set_target_directory(c.entry_before);
    script.chosen_folder = c.chooser_returns;
    app.select_directory();
    EXPECT_EQ(app.target_directory(), c.entry_after) << c.chooser_returns.toStdString();
    EXPECT_EQ(app.directory_entry->text(), c.entry_after);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
