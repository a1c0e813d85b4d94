/*
 * Drives the review window and its plan model over small real file trees and checks the kept
 * files, ticks, totals and links that follow. preview_plan runs the engine in preview mode and
 * reads its report back as a RunPlan; open hands that plan to the app and returns the window it
 * shows. From there the tests act through widgets, keys or the model, and read the result from the
 * plan, the model's rows or the labels. Two tests go on to apply or undo real runs or start a
 * preview from the main window, and wait for its completion box.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include "app/review/plan_model.hpp"
#include "app/review/review_window.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// What the pool and the file system do is waited for this long at most: a bound for a hang,
// far beyond what a slow or loaded machine takes.
constexpr int WAIT_MS = 60000;

// Sets the file's time to the given seconds since the Unix epoch. The file clock may count from
// another epoch, so the time is set as a distance from now: for a target 100 seconds before the
// system clock's present, it is the file clock's present less 100 seconds.
void set_modified(const fs::path& path, std::int64_t seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  fs::last_write_time(
      path, fs::file_time_type::clock::now() +
                (std::chrono::seconds(seconds) - std::chrono::duration_cast<std::chrono::seconds>(now)));
}

// The groups a preview of the tree finds, through the engine, read back as a plan.
std::shared_ptr<RunPlan> preview_plan(const TempFolder& tree, KeepRules rules = {}) {
  // A preview changes no file. With keep_report the engine hands its report to the reporter as
  // text, and read_run_plan turns that text into the plan.
  ScanOptions options;
  options.directory = tree.path().string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.preview = true;
  options.keep_report = true;
  options.keep_rules = std::move(rules);
  RecordingReporter reporter;
  process_files(options, reporter);
  EXPECT_EQ(reporter.reports.size(), 1u);
  PlanReading reading = read_run_plan(reporter.reports.at(0));
  EXPECT_TRUE(reading.plan) << plan_refusal_text(reading.refusal);
  return std::make_shared<RunPlan>(std::move(*reading.plan));
}

// The sizes must differ, because group_row tells the groups apart by size. LARGE is 1024 * 1024
// bytes, which the window shows as 1.00 MB.
constexpr std::uint64_t SMALL = 3000;
constexpr std::uint64_t LARGE = 1048576;

// Gives each test a new file tree, and helpers that name its files by their path relative to it.
// The modification times are fixed, not left to the moment of writing, because the newest and
// oldest rules decide by them.
class ReviewWindowTest : public WindowTest {
 protected:
  // Two groups of files with known times and folders: three small pictures, two large documents.
  ReviewWindowTest() {
    // One seed for each group: the same seed and size give the same bytes, so the files of a group
    // are duplicates, and the two groups never match.
    const std::string small = seeded_content(SMALL, 1), large = seeded_content(LARGE, 2);
    for (const auto& [name, seconds] : {std::pair{"photos/2023/beach.jpg", 1'700'000'300},
                                        {"backup/beach.jpg", 1'700'000'100},
                                        {"b/beach.jpg", 1'700'000'200}})
      set_modified(tree.write(name, small), seconds);
    for (const auto& [name, seconds] :
         {std::pair{"docs/report.pdf", 1'600'000'000}, {"old/report.pdf", 1'500'000'000}})
      set_modified(tree.write(name, large), seconds);
  }

  // Goes the app's own way, from app.last_plan to show_review_window, and then finds the window
  // among root's children. The reference is good for as long as root keeps that window.
  ReviewWindow& open(std::shared_ptr<RunPlan> plan) {
    app.last_plan = std::move(plan);
    app.show_review_window();
    auto* window = root.findChild<ReviewWindow*>();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  // The tree's row of the group of files of that size.
  static int group_row(const ReviewWindow& window, std::uint64_t size) {
    // The position in the plan's list of groups. The tests also use it as a row of the model, but
    // only in windows they haven't sorted or filtered.
    const auto& groups = window.model()->plan()->report.groups;
    for (std::size_t row = 0; row < groups.size(); ++row)
      if (groups[row].size == size) return static_cast<int>(row);
    ADD_FAILURE() << "no group of " << size << " bytes";
    return 0;
  }

  // Read from the plan and not from the shown rows. Forward slashes let the expected names be the
  // same on Windows.
  std::string kept_of(const ReviewWindow& window, std::uint64_t size) const {
    const auto& group =
        window.model()->plan()->report.groups[static_cast<std::size_t>(group_row(window, size))];
    return group.kept.lexically_relative(tree.path()).generic_string();
  }

  // The file's row in its group.
  QModelIndex row_of(const ReviewWindow& window, const char* name, int column = 0) const {
    // Walks the rows the model shows now, so a file in a group hidden by the filter isn't found
    // and counts as a failure. Tests look a file up again after a new kept file, rule or filter,
    // since its row may have moved.
    const PlanModel& model = *window.model();
    for (int group = 0; group < model.rowCount(); ++group)
      for (int row = 0; row < model.rowCount(model.index(group, 0)); ++row) {
        const QModelIndex index = model.index(row, column, model.index(group, 0));
        if (*model.path_of(index) == tree.path() / name) return index;
      }
    ADD_FAILURE() << "no row for " << name;
    return {};
  }

  TempFolder tree;
};

TEST_F(ReviewWindowTest, TreeShowsEveryGroupAndFileWithTheKeptFileBoldAndWithoutABox) {
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("檢視重複檔案"));
  EXPECT_FALSE(window.isModal());
  const PlanModel& model = *window.model();
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex small = model.index(group_row(window, SMALL), 0);
  const QModelIndex large = model.index(group_row(window, LARGE), 0);
  ASSERT_EQ(model.rowCount(small), 3);
  ASSERT_EQ(model.rowCount(large), 2);
  const QStringList headers{"檔案", "資料夾", "大小", "修改時間", "預覽結果"};
  for (int column = 0; column < headers.size(); ++column)
    EXPECT_EQ(model.headerData(column, Qt::Horizontal), headers[column]);

  const auto text = [&](const QModelIndex& row, int column) {
    return model.data(row.siblingAtColumn(column)).toString();
  };
  EXPECT_EQ(text(small, PlanModel::file_column), QStringLiteral("共 3 個檔案"));
  EXPECT_EQ(text(large, PlanModel::size_column), QStringLiteral("1.00 MB"));
  // Only the duplicates count as freed: of two files of 1048576 bytes one is kept, which leaves
  // 1.00 MB.
  EXPECT_EQ(text(large, PlanModel::outcome_column), QStringLiteral("可節省 1.00 MB"));

  // The kept file is the first row of its group, and the duplicates follow from row 1.
  const QModelIndex kept = model.index(0, 0, small);
  EXPECT_EQ(*model.path_of(kept), tree.path() / "photos/2023/beach.jpg");
  EXPECT_EQ(text(kept, PlanModel::file_column), QStringLiteral("beach.jpg"));
  EXPECT_EQ(text(kept, PlanModel::folder_column),
            QString::fromStdString((tree.path() / "photos" / "2023").string()));
  EXPECT_EQ(text(kept, PlanModel::modified_column),
            QDateTime::fromSecsSinceEpoch(1'700'000'300).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  EXPECT_EQ(text(kept, PlanModel::outcome_column), QStringLiteral("保留"));
  EXPECT_TRUE(
      model.data(kept.siblingAtColumn(PlanModel::outcome_column), Qt::FontRole).value<QFont>().bold());
  // An invalid value means no box at all, which differs from a box that is off; a duplicate kept
  // for its permissions has the latter.
  EXPECT_FALSE(model.data(kept, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model.flags(kept) & Qt::ItemIsUserCheckable);
  const QModelIndex duplicate = model.index(1, 0, small);
  EXPECT_EQ(text(duplicate, PlanModel::outcome_column), QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(model.data(duplicate, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(model.flags(duplicate) & Qt::ItemIsUserCheckable);
  // Two duplicates of 3000 bytes and one of 1048576 make 1054576 bytes, or 1.006 MB, shown as
  // 1.01.
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.01 MB。"));
  EXPECT_EQ(window.totals_label->text(), window.totals_text());
  EXPECT_EQ(window.keep_rule_box->currentText(), QStringLiteral("最新的檔案"));
}

// The rules through the window's own widgets: the folders come from the chooser, each one added
// with "新增...", and every change re-picks every group's kept file at once.
TEST_F(ReviewWindowTest, EveryRuleChangeRepicksEveryGroupsKeptFileAndTheTotals) {
  struct Case {
    const char* name;
    // Also cast to KeepRule below, so the box has to list the rules in the order of the enum's
    // values.
    int keep_rule;  // in the box's order
    // Folders in order of preference: a file in an earlier one wins, and the keep rule decides in
    // a group that has no file in a listed folder.
    std::vector<const char*> prefer;
    int min_size_kb;
    const char* kept_small;  // empty: the first in scanning order
    const char* kept_large;
    const char* totals;
  };
  const char* all = "已選擇 3 個重複檔案，可節省 1.01 MB。";
  // By path, old/report.pdf is one letter shorter than docs/report.pdf. In the folder cases "b"
  // holds no document, so the newest rule still picks docs/report.pdf, and photos is listed before
  // backup, so the newest picture is kept although the rule is oldest. The size limit is
  // inclusive: 1024 KB is exactly LARGE, whose one duplicate still counts, while 1025 KB leaves
  // none.
  const Case cases[] = {
      {"oldest", 1, {}, 0, "backup/beach.jpg", "old/report.pdf", all},
      {"newest", 2, {}, 0, "photos/2023/beach.jpg", "docs/report.pdf", all},
      {"shortest path", 3, {}, 0, "b/beach.jpg", "old/report.pdf", all},
      {"scan order again", 0, {}, 0, "", "", all},
      {"a folder before the newest", 2, {"b"}, 0, "b/beach.jpg", "docs/report.pdf", all},
      {"folders in their order before the oldest",
       1,
       {"docs", "photos", "backup"},
       0,
       "photos/2023/beach.jpg",
       "docs/report.pdf",
       all},
      {"smaller files link nothing",
       1,
       {},
       1024,
       "backup/beach.jpg",
       "old/report.pdf",
       "已選擇 1 個重複檔案，可節省 1.00 MB。"},
      {"every group too small",
       1,
       {},
       1025,
       "backup/beach.jpg",
       "old/report.pdf",
       "已選擇 0 個重複檔案，可節省 0.00 MB。"},
  };
  // No rule is given, so the kept files are the first in scanning order. Their paths are copied
  // before the window opens, because the rule changes below pick other kept files.
  const auto plan = preview_plan(tree);
  const fs::path first_small =
      plan->report.groups[0].size == SMALL ? plan->report.groups[0].kept : plan->report.groups[1].kept;
  const fs::path first_large =
      plan->report.groups[0].size == LARGE ? plan->report.groups[0].kept : plan->report.groups[1].kept;
  ReviewWindow& window = open(plan);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    while (window.prefer_list->count() > 0) QTest::mouseClick(window.remove_folder_button, Qt::LeftButton);
    // One window serves the whole table, so the rule, the folders and the size are set anew and
    // nothing of the case before remains.
    window.keep_rule_box->setCurrentIndex(test.keep_rule);
    for (const char* folder : test.prefer) {
      // The button asks the scripted chooser, so the answer has to be there before the click.
      script.chosen_folder = QString::fromStdString((tree.path() / folder).string());
      QTest::mouseClick(window.add_folder_button, Qt::LeftButton);
    }
    window.min_size_box->setValue(test.min_size_kb);
    const auto relative = [&](const fs::path& path) {
      return path.lexically_relative(tree.path()).generic_string();
    };
    EXPECT_EQ(kept_of(window, SMALL),
              *test.kept_small ? std::string(test.kept_small) : relative(first_small));
    EXPECT_EQ(kept_of(window, LARGE),
              *test.kept_large ? std::string(test.kept_large) : relative(first_large));
    EXPECT_EQ(window.totals_label->text(), QString::fromUtf8(test.totals));
    // Held for the next window and the next run.
    EXPECT_EQ(app.review_rules.keep.keep, static_cast<KeepRule>(test.keep_rule));
    EXPECT_EQ(app.review_rules.keep.prefer.size(), test.prefer.size());
    EXPECT_EQ(app.review_rules.min_size_kb, static_cast<std::uint64_t>(test.min_size_kb));
  }
}

TEST_F(ReviewWindowTest, FolderListMovesAndRemovesItsEntriesInOrder) {
  ReviewWindow& window = open(preview_plan(tree));
  for (const char* folder : {"docs", "backup", "b"}) {
    script.chosen_folder = QString::fromStdString((tree.path() / folder).string());
    QTest::mouseClick(window.add_folder_button, Qt::LeftButton);
  }
  // A folder just added is the current row, here "b" at the end of the list, so it can move up but
  // not down.
  EXPECT_FALSE(window.down_button->isEnabled());
  QTest::mouseClick(window.up_button, Qt::LeftButton);  // b before backup
  window.prefer_list->setCurrentRow(0);
  EXPECT_FALSE(window.up_button->isEnabled());
  QTest::mouseClick(window.remove_folder_button, Qt::LeftButton);  // docs
  ASSERT_EQ(app.review_rules.keep.prefer.size(), 2u);
  EXPECT_EQ(app.review_rules.keep.prefer[0], tree.path() / "b");
  EXPECT_EQ(app.review_rules.keep.prefer[1], tree.path() / "backup");
  EXPECT_EQ(kept_of(window, SMALL), "b/beach.jpg");
}

// A duplicate of other permission bits is kept itself: its box is off and disabled, its reason
// in the tooltip. Made the kept file, the first of the other bits is now the one kept apart,
// and the copies of its bits are linked to it.
TEST_F(ReviewWindowTest, SetAsKeptAppliesTheOwnerRuleAgainForThatGroup) {
  const fs::path apart_file = tree.path() / "b/beach.jpg";
  // The read-only attribute is what Windows's bits amount to.
  fs::permissions(apart_file, running_on_windows() ? fs::perms::owner_read
                                                   : fs::perms::owner_read | fs::perms::owner_write);
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  PlanModel& model = *window.model();
  const QString apart_reason = QStringLiteral("擁有者或權限與保留的檔案不同，改為保留此檔案。");
  const QModelIndex apart = row_of(window, "b/beach.jpg");
  EXPECT_FALSE(model.flags(apart) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.data(apart, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(model.data(apart, Qt::ToolTipRole).toString(), apart_reason);
  // b/beach.jpg is left out: 3000 bytes of backup/beach.jpg and 1048576 of the document make 1.003
  // MB.
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));

  // The button acts on the tree's current row. From here on the files are looked up again, because
  // a new kept file changes the rows of its group.
  window.tree->setCurrentIndex(apart);
  QTest::mouseClick(window.make_kept_button, Qt::LeftButton);
  EXPECT_EQ(kept_of(window, SMALL), "b/beach.jpg");
  EXPECT_FALSE(model.flags(row_of(window, "photos/2023/beach.jpg")) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.data(row_of(window, "photos/2023/beach.jpg", PlanModel::outcome_column)).toString(),
            apart_reason);
  // backup/beach.jpg differs from the new kept file too, yet stays ticked, because it can be
  // linked to photos/2023/beach.jpg, which has the same bits. That is why the count below is still
  // 2.
  EXPECT_EQ(model.data(row_of(window, "backup/beach.jpg"), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(row_of(window, "backup/beach.jpg", PlanModel::outcome_column)).toString(),
            QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  // A read-only file can't be deleted on Windows, so the write permission is given back before the
  // test ends.
  fs::permissions(apart_file, fs::perms::owner_all);
}

// Names that are one file already free nothing more; freeing the content needs all its names.
TEST_F(ReviewWindowTest, TotalsCountAFileOnceAllItsNamesAreTicked) {
  // backup/beach.jpg and b/beach.jpg become two names of one file, so the group has two duplicates
  // to replace but only one content of 3000 bytes to free.
  fs::remove(tree.path() / "b/beach.jpg");
  fs::create_hard_link(tree.path() / "backup/beach.jpg", tree.path() / "b/beach.jpg");
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  PlanModel& model = *window.model();
  // 3000 bytes once are 0.003 MB and show as 0.00; counted for both names they would be 0.006 and
  // show as 0.01.
  EXPECT_EQ(model.data(model.index(group_row(window, SMALL), PlanModel::outcome_column)).toString(),
            QStringLiteral("可節省 0.00 MB"));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.00 MB。"));
  // One name left behind keeps the content on disk, so its 3000 bytes no longer count and the
  // number of duplicates drops by one. The text stays at 1.00 MB, as 3000 bytes are too few to
  // show in it here.
  ASSERT_TRUE(model.setData(row_of(window, "b/beach.jpg"), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  EXPECT_EQ(model.data(row_of(window, "b/beach.jpg"), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// Tab runs top to bottom, space toggles the current box, Ctrl+K and the button's mnemonic set
// the kept file, Alt+C closes.
TEST_F(ReviewWindowTest, EverythingWorksFromTheKeyboard) {
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  window.activateWindow();
  // The key clicks below go to the application's focus widget, and there is none until the window
  // is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
  window.tree->setCurrentIndex(row_of(window, "backup/beach.jpg"));
  window.keep_rule_box->setFocus();
  std::vector<QWidget*> order{window.keep_rule_box};
  // Twelve steps for twelve stops, so the last one must be back at the first. The folder list is
  // empty here, and its up, down and remove buttons are not among the stops.
  for (int step = 0; step < 12; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  const std::vector<QWidget*> expected{
      window.keep_rule_box, window.prefer_list, window.add_folder_button, window.min_size_box,
      window.filter_box,    window.tree,        window.make_kept_button,  window.open_folder_button,
      window.apply_button,  window.save_button, window.open_plan_button,  window.close_button,
      window.keep_rule_box};
  EXPECT_EQ(order, expected);

  window.tree->setFocus();
  const auto ticked = [&](const char* name) {
    return window.model()->data(row_of(window, name), Qt::CheckStateRole).toInt() == Qt::Checked;
  };
  QTest::keyClick(window.tree, Qt::Key_Space);
  EXPECT_FALSE(ticked("backup/beach.jpg"));
  EXPECT_EQ(window.totals_label->text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  QTest::keyClick(window.tree, Qt::Key_Space);
  EXPECT_TRUE(ticked("backup/beach.jpg"));

  QTest::keyClick(window.tree, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(kept_of(window, SMALL), "backup/beach.jpg");
  // Ctrl+K has changed the rows of the group, so the index is taken afresh.
  window.tree->setCurrentIndex(row_of(window, "b/beach.jpg"));
  // A mnemonic presses its button as a click would, released a moment later.
  QTest::keyClick(window.tree, Qt::Key_K, Qt::AltModifier);
  QTRY_COMPARE_WITH_TIMEOUT(kept_of(window, SMALL), std::string("b/beach.jpg"), WAIT_MS);
  QTest::keyClick(window.tree, Qt::Key_C, Qt::AltModifier);
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WAIT_MS);
}

// The picture is read on the pool, scaled while read; the details come from the plan at once.
TEST_F(ReviewWindowTest, PreviewPaneShowsAThumbnailReadAwayFromTheTreeAndTheFileOtherwise) {
  QImage picture(1200, 800, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  // The same picture goes under each name, so the three are still duplicates. The format is given
  // because the names end in .jpg. SMALL is no longer their size, so this test finds them by name
  // with row_of.
  for (const char* name : {"photos/2023/beach.jpg", "backup/beach.jpg", "b/beach.jpg"})
    ASSERT_TRUE(picture.save(QString::fromStdString((tree.path() / name).string()), "PNG"));
  ReviewWindow& window = open(preview_plan(tree));
  window.tree->setCurrentIndex(row_of(window, "backup/beach.jpg"));
  EXPECT_TRUE(window.details_label->text().startsWith(
      QString::fromStdString((tree.path() / "backup/beach.jpg").make_preferred().string())));
  QTRY_VERIFY_WITH_TIMEOUT(window.thumbnail_shown(), WAIT_MS);
  EXPECT_EQ(window.thumbnail_label->pixmap().width(), 200);

  // A document has no picture, and the thumbnail of the row before must be gone at once, with no
  // waiting.
  window.tree->setCurrentIndex(row_of(window, "docs/report.pdf"));
  EXPECT_FALSE(window.thumbnail_shown());
  EXPECT_TRUE(window.details_label->text().contains(QStringLiteral("大小: 1048576 位元組")));
  QString opened;
  // Takes the place of opening the folder on the desktop and notes what was asked for: the folder
  // that holds the file, not the file.
  window.open_folder = [&](const QString& folder) { opened = folder; };
  QTest::mouseClick(window.open_folder_button, Qt::LeftButton);
  EXPECT_EQ(opened, QString::fromStdString((tree.path() / "docs").string()));
}

TEST_F(ReviewWindowTest, MenuItemOpensTheLastPreviewOrSaysThereIsNone) {
  // The review is the first entry of the first menu; an entry put before it would make this
  // trigger something else.
  QAction* review = root.menuBar()->actions()[0]->menu()->actions()[0];
  review->trigger();
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("檢視重複檔案"));
  EXPECT_EQ(root.findChild<ReviewWindow*>(), nullptr);
  app.last_plan = preview_plan(tree);
  review->trigger();
  auto* window = root.findChild<ReviewWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_LE(window->width(), 900);
  EXPECT_LE(window->height(), 700);
}

// Waits for the end of the run the window started: its boxes answered, the completion shown.
void wait_for_run_end(DialogScript& script) {
  // Looks for the completion box among those shown so far, so a caller must clear script.shown
  // before it starts a second run, or the box of the first would end the wait at once. On a
  // timeout the ASSERT leaves only this helper, and the test goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(QStringLiteral("完成")); }, WAIT_MS));
}

// Preview in the window, untick a whole group and one duplicate of another, choose another kept
// file, apply: exactly the ticked duplicates become links of the chosen kept files, and undoing
// the apply gives every path its own file again.
TEST_F(ReviewWindowTest, PreviewThenChoicesThenApplyLinksExactlyTheTickedDuplicatesAndUndoRestoresThem) {
  const std::string third = seeded_content(5000, 3);
  tree.write("x/plan.pdf", third);
  tree.write("y/plan.pdf", third);
  // The bytes of each file, taken before anything runs, to compare with after the apply and again
  // after the undo.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    if (entry.is_regular_file())
      contents[entry.path().lexically_relative(tree.path()).generic_string()] = read_file(entry.path());

  app.set_target_directory(QString::fromStdString(tree.path().string()));
  app.preview_box->setChecked(true);
  script.answers = {false};  // no log saved
  app.start_processing();
  wait_for_run_end(script);
  auto* window = root.findChild<ReviewWindow*>();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible()) << "opened when the preview's boxes are closed";
  for (const auto& [name, content] : contents) EXPECT_EQ(fs::hard_link_count(tree.path() / name), 1u) << name;

  PlanModel& model = *window->model();
  ASSERT_EQ(model.rowCount(), 3);
  window->tree->setCurrentIndex(row_of(*window, "b/beach.jpg"));
  window->make_current_kept();
  ASSERT_TRUE(model.setData(row_of(*window, "backup/beach.jpg"), Qt::Unchecked, Qt::CheckStateRole));
  const QModelIndex large = model.index(group_row(*window, LARGE), 0);
  // Starts at 1, because row 0 is the kept file and has no box to clear.
  for (int row = 1; row < model.rowCount(large); ++row)
    ASSERT_TRUE(model.setData(model.index(row, 0, large), Qt::Unchecked, Qt::CheckStateRole));
  // What is left ticked is photos/2023/beach.jpg with 3000 bytes and one plan.pdf with 5000: 8000
  // bytes, or 0.008 MB.
  EXPECT_EQ(window->totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 0.01 MB。"));

  // Cleared so that the wait below sees the completion of this run and not that of the preview,
  // and so that the warning is at index 0.
  script.shown.clear();
  script.answers = {true, false};  // the irreversible warning, then no log saved
  QTest::mouseClick(window->apply_button, Qt::LeftButton);
  ASSERT_GE(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("警告"));
  wait_for_run_end(script);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(app.run_button->isEnabled());
  EXPECT_TRUE(log_text().contains(QStringLiteral("總共處理了 2 個驗證成功的重複檔案。")))
      << log_text().toStdString();

  const auto same = [&](const char* a, const char* b) {
    return fs::equivalent(tree.path() / a, tree.path() / b);
  };
  EXPECT_TRUE(same("photos/2023/beach.jpg", "b/beach.jpg"));
  EXPECT_FALSE(same("backup/beach.jpg", "b/beach.jpg"));
  EXPECT_FALSE(same("docs/report.pdf", "old/report.pdf"));
  EXPECT_TRUE(same("x/plan.pdf", "y/plan.pdf"));
  EXPECT_EQ(fs::hard_link_count(tree.path() / "backup/beach.jpg"), 1u);
  EXPECT_EQ(fs::hard_link_count(tree.path() / "docs/report.pdf"), 1u);
  for (const auto& [name, content] : contents) EXPECT_EQ(read_file(tree.path() / name), content) << name;

  // One journal after the two runs: the preview wrote none, and the undo starts from the one the
  // apply wrote.
  const auto journals = list_journals(default_journal_folder());
  ASSERT_EQ(journals.size(), 1u);
  script.shown.clear();
  script.answers = {false};
  app.start_undo(journals[0].file);
  wait_for_run_end(script);
  for (const auto& [name, content] : contents) {
    EXPECT_EQ(fs::hard_link_count(tree.path() / name), 1u) << name;
    EXPECT_EQ(read_file(tree.path() / name), content) << name;
  }
}

// A later preview that finds nothing leaves nothing to review, not the earlier one's groups.
TEST_F(ReviewWindowTest, PreviewWithoutGroupsOpensNoReviewAndLeavesNoneToOpen) {
  app.last_plan = preview_plan(tree);
  TempFolder unique("unique");
  // Same length but different seeds, so the two files agree in size and differ in content.
  unique.write("a/one.pdf", seeded_content(1000, 7));
  unique.write("b/two.pdf", seeded_content(1000, 8));
  app.set_target_directory(QString::fromStdString(unique.path().string()));
  app.preview_box->setChecked(true);
  script.answers = {false};  // no log saved
  app.start_processing();
  wait_for_run_end(script);
  // The plan set at the start of the test must be gone, or the menu would offer groups of another
  // folder.
  EXPECT_EQ(app.last_plan, nullptr);
  EXPECT_EQ(root.findChild<ReviewWindow*>(), nullptr);
}

// Saved and opened again, a plan keeps every choice; a file that is no plan is refused by name.
TEST_F(ReviewWindowTest, PlanSavedAndOpenedAgainKeepsItsChoicesAndABadOneIsRefused) {
  ReviewWindow& window = open(preview_plan(tree));
  window.tree->setCurrentIndex(row_of(window, "b/beach.jpg"));
  window.make_current_kept();
  const QModelIndex large = window.model()->index(group_row(window, LARGE), 0);
  ASSERT_TRUE(window.model()->setData(window.model()->index(1, 0, large), Qt::Unchecked, Qt::CheckStateRole));
  const QString totals = window.totals_text();
  TempFolder plans("plans");
  script.chosen_plan_path = QString::fromStdString((plans.path() / "plan.json").string());
  QTest::mouseClick(window.save_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(QStringLiteral("成功")); }, WAIT_MS));
  EXPECT_EQ(script.shown.back().text, QStringLiteral("計畫已成功儲存至:\n") + script.chosen_plan_path);

  // Holding this pointer keeps the plan alive, so a plan read later can't get the same address and
  // the comparisons below do tell the two apart.
  const std::shared_ptr<RunPlan> saved = window.model()->plan();
  plans.write("bad.json", "{\"fenwyrd_report\": 2");
  script.chosen_plan_path = QString::fromStdString((plans.path() / "bad.json").string());
  QTest::mouseClick(window.open_plan_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(QStringLiteral("錯誤")); }, WAIT_MS));
  EXPECT_TRUE(
      script.shown.back().text.startsWith(QStringLiteral("無法使用計畫 ") + script.chosen_plan_path + ": "))
      << script.shown.back().text.toStdString();
  // The refused file leaves the window on the very same plan object.
  EXPECT_EQ(window.model()->plan(), saved);

  window.model()->apply_rules({}, 0);  // every choice undone here; the file still holds them
  script.chosen_plan_path = QString::fromStdString((plans.path() / "plan.json").string());
  QTest::mouseClick(window.open_plan_button, Qt::LeftButton);
  // The plan is not awaited by the click itself, so the test waits until the window has taken a
  // new plan object.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->plan() != saved; }, WAIT_MS));
  EXPECT_EQ(kept_of(window, SMALL), "b/beach.jpg");
  EXPECT_EQ(window.totals_text(), totals);
  EXPECT_EQ(app.last_plan, window.model()->plan());
}

// A third group of four files with the most to free, though each is smaller than the documents,
// and the times that make each group's kept file known under the newest rule.
class ReviewAtScaleTest : public ReviewWindowTest {
 protected:
  // Three duplicates of 400000 bytes free 1200000, more than the one document's 1048576.
  // m/plan.pdf has the latest time and is the one kept under the newest rule.
  ReviewAtScaleTest() {
    const std::string plans = seeded_content(400000, 4);
    for (const auto& [name, seconds] : {std::pair{"m/plan.pdf", 1'650'000'000},
                                        {"x/plan.pdf", 1'640'000'000},
                                        {"y/plan.pdf", 1'630'000'000},
                                        {"backup/plan.pdf", 1'620'000'000}})
      set_modified(tree.write(name, plans), seconds);
  }

  // The groups' rows top to bottom, each named by its kept file.
  static std::vector<std::string> shown_groups(const ReviewWindow& window, const fs::path& root) {
    // Reads the model's rows, so a sort or a filter shows in the result. Row 0 of each group is
    // its kept file.
    std::vector<std::string> kept;
    const PlanModel& model = *window.model();
    for (int row = 0; row < model.rowCount(); ++row)
      kept.push_back(
          model.path_of(model.index(0, 0, model.index(row, 0)))->lexically_relative(root).generic_string());
    return kept;
  }

  bool ticked(const ReviewWindow& window, const char* name) const {
    return window.model()->data(row_of(window, name), Qt::CheckStateRole).toInt() == Qt::Checked;
  }
};

// Each column's key sorts the groups by it, the largest first, and again the other way; the
// modification time orders nothing. A tick goes along with its group.
TEST_F(ReviewAtScaleTest, ColumnKeysSortTheGroupsAndAgainTheOtherWayKeepingTicks) {
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
  const std::string a = "photos/2023/beach.jpg", b = "docs/report.pdf", c = "m/plan.pdf";
  // With their one duplicate unticked the documents free nothing, which puts them last by outcome
  // although they are the largest by size.
  ASSERT_TRUE(window.model()->setData(row_of(window, "old/report.pdf"), Qt::Unchecked, Qt::CheckStateRole));
  const QString totals = window.totals_text();
  struct Case {
    Qt::Key key;
    std::vector<std::string> groups;
    int indicator;
    Qt::SortOrder order;
  };
  // The cases run in this order in one window, each building on the sort before it. By count the
  // groups are c 4, a 3, b 2; by size b 1048576, c 400000, a 3000; by bytes freed c 1200000, a
  // 6000, b 0. Count, size and outcome start descending and the folder ascending, and Ctrl+4
  // leaves the order and its indicator as they were.
  const Case cases[] = {
      {Qt::Key_1, {c, a, b}, PlanModel::file_column, Qt::DescendingOrder},  // file count
      {Qt::Key_1, {b, a, c}, PlanModel::file_column, Qt::AscendingOrder},
      {Qt::Key_3, {b, c, a}, PlanModel::size_column, Qt::DescendingOrder},
      {Qt::Key_3, {a, c, b}, PlanModel::size_column, Qt::AscendingOrder},
      {Qt::Key_5, {c, a, b}, PlanModel::outcome_column, Qt::DescendingOrder},  // b's one duplicate unticked
      {Qt::Key_5, {b, a, c}, PlanModel::outcome_column, Qt::AscendingOrder},
      {Qt::Key_4, {b, a, c}, PlanModel::outcome_column, Qt::AscendingOrder},  // no order by time
      {Qt::Key_2, {b, c, a}, PlanModel::folder_column, Qt::AscendingOrder},   // the kept file's path
      {Qt::Key_2, {a, c, b}, PlanModel::folder_column, Qt::DescendingOrder},
  };
  EXPECT_EQ(window.tree->header()->sortIndicatorSection(), -1);
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.groups));
    QTest::keyClick(window.tree, test.key, Qt::ControlModifier);
    EXPECT_EQ(shown_groups(window, tree.path()), test.groups);
    EXPECT_EQ(window.tree->header()->sortIndicatorSection(), test.indicator);
    EXPECT_EQ(window.tree->header()->sortIndicatorOrder(), test.order);
    EXPECT_FALSE(ticked(window, "old/report.pdf"));
    EXPECT_TRUE(ticked(window, "backup/plan.pdf"));
    EXPECT_EQ(window.totals_text(), totals);
  }
  // A click on a header does what its key does.
  QHeaderView* header = window.tree->header();
  // Mouse events of a header go to its viewport, so the point is in the viewport's coordinates: 5
  // pixels into the size section, at half height.
  const QPoint size_header(header->sectionViewportPosition(PlanModel::size_column) + 5, header->height() / 2);
  // The last sort was by folder, so this click sorts by size afresh, the largest first, and the
  // second click turns it round.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, size_header);
  EXPECT_EQ(shown_groups(window, tree.path()), (std::vector<std::string>{b, c, a}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, size_header);
  EXPECT_EQ(shown_groups(window, tree.path()), (std::vector<std::string>{a, c, b}));
  // The current row stays on its file, wherever its group went.
  window.tree->setCurrentIndex(row_of(window, "backup/beach.jpg"));
  QTest::keyClick(window.tree, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(*window.model()->path_of(window.tree->currentIndex()), tree.path() / "backup/beach.jpg");
}

// Alt+T and typing show only the groups with a path that holds the text; the totals still count
// every group, and a choice made while a group was hidden is there once it shows again.
TEST_F(ReviewAtScaleTest, FilterTypedShowsOnlyMatchingGroupsAndTheTotalsStillCountEveryGroup) {
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
  ASSERT_TRUE(window.model()->setData(row_of(window, "old/report.pdf"), Qt::Unchecked, Qt::CheckStateRole));
  const QString totals = window.totals_text();
  QTest::keyClick(window.tree, Qt::Key_T, Qt::AltModifier);
  ASSERT_EQ(QApplication::focusWidget(), window.filter_box);
  struct Case {
    const char* typed;  // added to what the field holds; empty: the field cleared
    std::vector<std::string> groups;
  };
  // The text grows from case to case until it is cleared: "back" and then "up/plan" filter by
  // "backup/plan", "report" and then "s" by "reports". One matching path is enough for a group, so
  // "back" shows the pictures because of backup/beach.jpg, although the kept one lies in photos.
  const Case cases[] = {
      {"back", {"photos/2023/beach.jpg", "m/plan.pdf"}},
      {"up/plan", {"m/plan.pdf"}},
      {"", {"photos/2023/beach.jpg", "docs/report.pdf", "m/plan.pdf"}},
      {"report", {"docs/report.pdf"}},
      {"s", {}},
  };
  QTest::keyClick(window.tree, Qt::Key_3, Qt::ControlModifier);  // a sort goes on under the filter
  for (const Case& test : cases) {
    SCOPED_TRACE(test.typed);
    if (*test.typed == '\0') {
      QTest::keyClick(window.filter_box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(window.filter_box, Qt::Key_Delete);
    } else {
      QTest::keyClicks(window.filter_box, QString::fromUtf8(test.typed));
    }
    std::vector<std::string> expected = test.groups;
    // By size, the largest first.
    const std::vector<std::string> by_size{"docs/report.pdf", "m/plan.pdf", "photos/2023/beach.jpg"};
    std::vector<std::string> sorted;
    // Puts the groups of the case in the order of size that the rows have, so the table above need
    // not follow it.
    for (const std::string& group : by_size)
      if (std::find(expected.begin(), expected.end(), group) != expected.end()) sorted.push_back(group);
    EXPECT_EQ(shown_groups(window, tree.path()), sorted);
    // The suffix is there only while a filter is set. When nothing matches it still shows, with 0
    // of 3 groups.
    const QString suffix =
        window.model()->filtered() ? QStringLiteral("(顯示 %1 組，共 3 組)").arg(sorted.size()) : QString();
    EXPECT_EQ(window.totals_label->text(), totals + suffix);
  }
  QTest::keyClick(window.filter_box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window.filter_box, Qt::Key_Delete);
  EXPECT_FALSE(ticked(window, "old/report.pdf"));
  // What is applied is the plan, every group in it.
  std::size_t links = 0;
  // Counts the links directly in the plan: two pictures, no document and three plan.pdf files make
  // 5, and the model's own count must agree.
  for (const ReportedGroup& group : window.model()->plan()->report.groups)
    for (const ReportedDuplicate& duplicate : group.duplicates)
      links += duplicate.link && may_be_linked(duplicate);
  EXPECT_EQ(links, window.model()->selected_count());
  EXPECT_EQ(links, 5u);
}

// The menu from the keyboard on a file row: its folder's duplicates unticked in every group, or
// every other one; the kept files stay, shown or filtered out.
TEST_F(ReviewAtScaleTest, RowMenuFromTheKeysUnticksTheDuplicatesInOrOutsideTheRowsFolder) {
  // The same size and seed as the documents of the fixture, so it joins their group. The older
  // time set next keeps docs/report.pdf the newest.
  tree.write("backup/report.pdf", seeded_content(LARGE, 2));
  set_modified(tree.path() / "backup/report.pdf", 1'400'000'000);
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
  const std::vector<const char*> duplicates{"backup/beach.jpg",  "b/beach.jpg", "old/report.pdf",
                                            "backup/report.pdf", "x/plan.pdf",  "y/plan.pdf",
                                            "backup/plan.pdf"};
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* row;
    int entry;  // 0 leaves the folder out, 1 keeps only it
    const char* filter;
    std::vector<const char*> ticked;
  };
  // Leaving out backup takes its files out of all three groups. In the third case the filter shows
  // only the plan.pdf group, yet the pictures and reports lose their ticks as well, and x/plan.pdf
  // alone is left. The folder docs holds a kept file and no duplicate, so leaving it out unticks
  // nothing and all seven stay.
  const Case cases[] = {
      {"menu key, leave out",
       Qt::Key_Menu,
       Qt::NoModifier,
       "backup/beach.jpg",
       0,
       "",
       {"b/beach.jpg", "old/report.pdf", "x/plan.pdf", "y/plan.pdf"}},
      {"shift F10, only",
       Qt::Key_F10,
       Qt::ShiftModifier,
       "backup/beach.jpg",
       1,
       "",
       {"backup/beach.jpg", "backup/report.pdf", "backup/plan.pdf"}},
      {"groups filtered out alike", Qt::Key_Menu, Qt::NoModifier, "x/plan.pdf", 1, "plan", {"x/plan.pdf"}},
      {"a kept file's folder",
       Qt::Key_F10,
       Qt::ShiftModifier,
       "docs/report.pdf",
       0,
       "",
       {"backup/beach.jpg", "b/beach.jpg", "old/report.pdf", "backup/report.pdf", "x/plan.pdf", "y/plan.pdf",
        "backup/plan.pdf"}},
  };
  const QStringList entries{QStringLiteral("不處理此資料夾中的重複檔案"),
                            QStringLiteral("只處理此資料夾中的重複檔案")};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    window.model()->apply_rules({KeepRule::newest, {}}, 0);  // every box ticked again
    // Set before the row is looked up, since the filter changes the rows.
    window.filter_box->setText(QString::fromUtf8(test.filter));
    window.tree->setCurrentIndex(row_of(window, test.row));
    window.tree->setFocus();
    QTest::keyClick(window.tree, test.key, test.modifiers);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // Down to the entry asked for, then Enter.
    for (int step = 0;
         step < 5 && (menu->activeAction() == nullptr || menu->activeAction()->text() != entries[test.entry]);
         ++step)
      QTest::keyClick(menu, Qt::Key_Down);
    // The loop above gives up after five steps, so a menu without the wanted entry can't hold the
    // test up.
    ASSERT_NE(menu->activeAction(), nullptr);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, WAIT_MS);
    // Brings the hidden groups back, or ticked could not find their files.
    window.filter_box->clear();
    for (const char* name : duplicates) {
      const bool expected =
          std::find_if(test.ticked.begin(), test.ticked.end(), [&](const char* ticked_name) {
            return std::string(ticked_name) == name;
          }) != test.ticked.end();
      EXPECT_EQ(ticked(window, name), expected) << name;
    }
    EXPECT_EQ(kept_of(window, SMALL), "photos/2023/beach.jpg");
    EXPECT_EQ(kept_of(window, LARGE), "docs/report.pdf");
    EXPECT_EQ(window.model()->selected_count(), test.ticked.size());
  }
  // The last menu was a kept file's: Ctrl+K still works on the next row.
  window.tree->setCurrentIndex(row_of(window, "old/report.pdf"));
  QTest::keyClick(window.tree, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(kept_of(window, LARGE), "old/report.pdf");
}

}  // namespace
}  // namespace fenwyrd::testing
