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
#include <QImage>
#include <QLabel>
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

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// What the pool and the file system do is waited for this long at most: a bound for a hang,
// far beyond what a slow or loaded machine takes.
constexpr int WAIT_MS = 60000;

void set_modified(const fs::path& path, std::int64_t seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  fs::last_write_time(
      path, fs::file_time_type::clock::now() +
                (std::chrono::seconds(seconds) - std::chrono::duration_cast<std::chrono::seconds>(now)));
}

// The groups a preview of the tree finds, through the engine, read back as a plan.
std::shared_ptr<RunPlan> preview_plan(const TempFolder& tree, KeepRules rules = {}) {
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

constexpr std::uint64_t SMALL = 3000;
constexpr std::uint64_t LARGE = 1048576;

class ReviewWindowTest : public WindowTest {
 protected:
  // Two groups of files with known times and folders: three small pictures, two large documents.
  ReviewWindowTest() {
    const std::string small = seeded_content(SMALL, 1), large = seeded_content(LARGE, 2);
    for (const auto& [name, seconds] : {std::pair{"photos/2023/beach.jpg", 1'700'000'300},
                                        {"backup/beach.jpg", 1'700'000'100},
                                        {"b/beach.jpg", 1'700'000'200}})
      set_modified(tree.write(name, small), seconds);
    for (const auto& [name, seconds] :
         {std::pair{"docs/report.pdf", 1'600'000'000}, {"old/report.pdf", 1'500'000'000}})
      set_modified(tree.write(name, large), seconds);
  }

  ReviewWindow& open(std::shared_ptr<RunPlan> plan) {
    app.last_plan = std::move(plan);
    app.show_review_window();
    auto* window = root.findChild<ReviewWindow*>();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  // The tree's row of the group of files of that size.
  static int group_row(const ReviewWindow& window, std::uint64_t size) {
    const auto& groups = window.model()->plan()->report.groups;
    for (std::size_t row = 0; row < groups.size(); ++row)
      if (groups[row].size == size) return static_cast<int>(row);
    ADD_FAILURE() << "no group of " << size << " bytes";
    return 0;
  }

  std::string kept_of(const ReviewWindow& window, std::uint64_t size) const {
    const auto& group =
        window.model()->plan()->report.groups[static_cast<std::size_t>(group_row(window, size))];
    return group.kept.lexically_relative(tree.path()).generic_string();
  }

  // The file's row in its group.
  QModelIndex row_of(const ReviewWindow& window, const char* name, int column = 0) const {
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
  EXPECT_EQ(text(large, PlanModel::outcome_column), QStringLiteral("可節省 1.00 MB"));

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
  EXPECT_FALSE(model.data(kept, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model.flags(kept) & Qt::ItemIsUserCheckable);
  const QModelIndex duplicate = model.index(1, 0, small);
  EXPECT_EQ(text(duplicate, PlanModel::outcome_column), QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(model.data(duplicate, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(model.flags(duplicate) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.01 MB。"));
  EXPECT_EQ(window.totals_label->text(), window.totals_text());
  EXPECT_EQ(window.keep_rule_box->currentText(), QStringLiteral("最新的檔案"));
}

// The rules through the window's own widgets: the folders come from the chooser, each one added
// with "新增...", and every change re-picks every group's kept file at once.
TEST_F(ReviewWindowTest, EveryRuleChangeRepicksEveryGroupsKeptFileAndTheTotals) {
  struct Case {
    const char* name;
    int keep_rule;  // in the box's order
    std::vector<const char*> prefer;
    int min_size_kb;
    const char* kept_small;  // empty: the first in scanning order
    const char* kept_large;
    const char* totals;
  };
  const char* all = "已選擇 3 個重複檔案，可節省 1.01 MB。";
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
  const auto plan = preview_plan(tree);
  const fs::path first_small =
      plan->report.groups[0].size == SMALL ? plan->report.groups[0].kept : plan->report.groups[1].kept;
  const fs::path first_large =
      plan->report.groups[0].size == LARGE ? plan->report.groups[0].kept : plan->report.groups[1].kept;
  ReviewWindow& window = open(plan);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    while (window.prefer_list->count() > 0) QTest::mouseClick(window.remove_folder_button, Qt::LeftButton);
    window.keep_rule_box->setCurrentIndex(test.keep_rule);
    for (const char* folder : test.prefer) {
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
#ifdef _WIN32
  // The read-only attribute is what Windows's bits amount to.
  fs::permissions(apart_file, fs::perms::owner_read);
#else
  fs::permissions(apart_file, fs::perms::owner_read | fs::perms::owner_write);
#endif
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  PlanModel& model = *window.model();
  const QString apart_reason = QStringLiteral("擁有者或權限與保留的檔案不同，改為保留此檔案。");
  const QModelIndex apart = row_of(window, "b/beach.jpg");
  EXPECT_FALSE(model.flags(apart) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.data(apart, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(model.data(apart, Qt::ToolTipRole).toString(), apart_reason);
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));

  window.tree->setCurrentIndex(apart);
  QTest::mouseClick(window.make_kept_button, Qt::LeftButton);
  EXPECT_EQ(kept_of(window, SMALL), "b/beach.jpg");
  EXPECT_FALSE(model.flags(row_of(window, "photos/2023/beach.jpg")) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.data(row_of(window, "photos/2023/beach.jpg", PlanModel::outcome_column)).toString(),
            apart_reason);
  EXPECT_EQ(model.data(row_of(window, "backup/beach.jpg"), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(row_of(window, "backup/beach.jpg", PlanModel::outcome_column)).toString(),
            QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  fs::permissions(apart_file, fs::perms::owner_all);
}

// Names that are one file already free nothing more; freeing the content needs all its names.
TEST_F(ReviewWindowTest, TotalsCountAFileOnceAllItsNamesAreTicked) {
  fs::remove(tree.path() / "b/beach.jpg");
  fs::create_hard_link(tree.path() / "backup/beach.jpg", tree.path() / "b/beach.jpg");
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  PlanModel& model = *window.model();
  EXPECT_EQ(model.data(model.index(group_row(window, SMALL), PlanModel::outcome_column)).toString(),
            QStringLiteral("可節省 0.00 MB"));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.00 MB。"));
  ASSERT_TRUE(model.setData(row_of(window, "b/beach.jpg"), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  EXPECT_EQ(model.data(row_of(window, "b/beach.jpg"), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// Tab runs top to bottom, space toggles the current box, Ctrl+K and the button's mnemonic set
// the kept file, Alt+C closes.
TEST_F(ReviewWindowTest, EverythingWorksFromTheKeyboard) {
  ReviewWindow& window = open(preview_plan(tree, {KeepRule::newest, {}}));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, WAIT_MS));
  window.tree->setCurrentIndex(row_of(window, "backup/beach.jpg"));
  window.keep_rule_box->setFocus();
  std::vector<QWidget*> order{window.keep_rule_box};
  for (int step = 0; step < 11; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  const std::vector<QWidget*> expected{
      window.keep_rule_box, window.prefer_list,      window.add_folder_button,  window.min_size_box,
      window.tree,          window.make_kept_button, window.open_folder_button, window.apply_button,
      window.save_button,   window.open_plan_button, window.close_button,       window.keep_rule_box};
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
  for (const char* name : {"photos/2023/beach.jpg", "backup/beach.jpg", "b/beach.jpg"})
    ASSERT_TRUE(picture.save(QString::fromStdString((tree.path() / name).string()), "PNG"));
  ReviewWindow& window = open(preview_plan(tree));
  window.tree->setCurrentIndex(row_of(window, "backup/beach.jpg"));
  EXPECT_TRUE(window.details_label->text().startsWith(
      QString::fromStdString((tree.path() / "backup/beach.jpg").make_preferred().string())));
  QTRY_VERIFY_WITH_TIMEOUT(window.thumbnail_shown(), WAIT_MS);
  EXPECT_EQ(window.thumbnail_label->pixmap().width(), 200);

  window.tree->setCurrentIndex(row_of(window, "docs/report.pdf"));
  EXPECT_FALSE(window.thumbnail_shown());
  EXPECT_TRUE(window.details_label->text().contains(QStringLiteral("大小: 1048576 位元組")));
  QString opened;
  window.open_folder = [&](const QString& folder) { opened = folder; };
  QTest::mouseClick(window.open_folder_button, Qt::LeftButton);
  EXPECT_EQ(opened, QString::fromStdString((tree.path() / "docs").string()));
}

TEST_F(ReviewWindowTest, MenuItemOpensTheLastPreviewOrSaysThereIsNone) {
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(QStringLiteral("完成")); }, WAIT_MS));
}

// Preview in the window, untick a whole group and one duplicate of another, choose another kept
// file, apply: exactly the ticked duplicates become links of the chosen kept files, and undoing
// the apply gives every path its own file again.
TEST_F(ReviewWindowTest, PreviewThenChoicesThenApplyLinksExactlyTheTickedDuplicatesAndUndoRestoresThem) {
  const std::string third = seeded_content(5000, 3);
  tree.write("x/plan.pdf", third);
  tree.write("y/plan.pdf", third);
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
  for (int row = 1; row < model.rowCount(large); ++row)
    ASSERT_TRUE(model.setData(model.index(row, 0, large), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(window->totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 0.01 MB。"));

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
  unique.write("a/one.pdf", seeded_content(1000, 7));
  unique.write("b/two.pdf", seeded_content(1000, 8));
  app.set_target_directory(QString::fromStdString(unique.path().string()));
  app.preview_box->setChecked(true);
  script.answers = {false};  // no log saved
  app.start_processing();
  wait_for_run_end(script);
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

  const std::shared_ptr<RunPlan> saved = window.model()->plan();
  plans.write("bad.json", "{\"fenwyrd_report\": 2");
  script.chosen_plan_path = QString::fromStdString((plans.path() / "bad.json").string());
  QTest::mouseClick(window.open_plan_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(QStringLiteral("錯誤")); }, WAIT_MS));
  EXPECT_TRUE(
      script.shown.back().text.startsWith(QStringLiteral("無法使用計畫 ") + script.chosen_plan_path + ": "))
      << script.shown.back().text.toStdString();
  EXPECT_EQ(window.model()->plan(), saved);

  window.model()->apply_rules({}, 0);  // every choice undone here; the file still holds them
  script.chosen_plan_path = QString::fromStdString((plans.path() / "plan.json").string());
  QTest::mouseClick(window.open_plan_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->plan() != saved; }, WAIT_MS));
  EXPECT_EQ(kept_of(window, SMALL), "b/beach.jpg");
  EXPECT_EQ(window.totals_text(), totals);
  EXPECT_EQ(app.last_plan, window.model()->plan());
}

}  // namespace
}  // namespace fenwyrd::testing
