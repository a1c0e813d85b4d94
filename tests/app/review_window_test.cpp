/*
 * Drives the duplicate review window through its real widgets, over small file trees written to a
 * temporary folder. A test builds a Plan by hand, with files of set times and one kept file per
 * group, gives it to the app as the last preview and opens the window on it. Clicks, keys or model
 * calls then change that same shared Plan, so the outcome can be read from the widgets, from the
 * plan or from the rules held by the app. Totals are shown to two decimals of 1,048,576 bytes, so
 * a single 3000-byte file barely shows in them.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include "app/plan_model.hpp"
#include "app/review_window.hpp"
#include "scan/platform/file_system.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// Files of known times, as a preview records them.
struct TreeFile {
  const char* path;
  // Seconds since the Unix epoch; set_modified turns them into a time of the file clock.
  std::int64_t modified_seconds;
};

// The file clock may count from another epoch than the system clock, so the wanted time is carried
// over as a distance from now: a file dated 100 seconds ago gets the file clock's now minus 100
// seconds. The system time is cut to whole seconds, so the result can be off by about a second.
// Times within one group lie at least 100 seconds apart, which keeps their order certain.
void set_modified(const fs::path& path, std::int64_t seconds) {
  fs::last_write_time(
      path, fs::file_time_type::clock::now() +
                std::chrono::seconds(seconds - std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count()));
}

// Writes the same seeded bytes under each given path and describes them as one group with the
// first file kept. The list must not be empty, since index 0 becomes the kept file.
PlannedGroup group_of(const TempFolder& tree, const std::vector<TreeFile>& files, std::uint32_t seed,
                      std::size_t size = 3000) {
  PlannedGroup group;
  group.size = size;
  // A made-up digest, the same for each group and not computed from the content, so groups cannot
  // be told apart by it.
  group.digest = std::string(64, 'a');
  const std::string content = seeded_content(size, seed);
  for (const TreeFile& file : files) {
    const fs::path path = tree.write(file.path, content);
    // Has to come before read_status, which records the file as it is at that moment; a time set
    // later would be missing from the plan.
    set_modified(path, file.modified_seconds);
    group.files.push_back({path, read_status(path), false, DuplicateOutcome::would_link});
  }
  // Comes after the last file is added, because it works on the whole group: from the statuses
  // just read it settles which of the other files are ticked for linking.
  set_kept(group, 0);
  return group;
}

class ReviewWindowTest : public WindowTest {
 protected:
  // Two groups whose facts point each keep rule at a known file. In the first, index 0 is the
  // newest, index 1 the oldest and index 2 has the shortest path; in the second, index 0 is the
  // newer while index 1 is both older and shorter in path. With the three duplicates ticked, 3000
  // + 3000 + 1,048,576 = 1,054,576 bytes are freed, shown as 1.01 MB.
  std::shared_ptr<Plan> two_groups() {
    auto plan = std::make_shared<Plan>();
    plan->folder = tree.path().string();
    plan->groups.push_back(group_of(tree,
                                    {{"photos/2023/beach.jpg", 1'700'000'300},
                                     {"backup/beach.jpg", 1'700'000'100},
                                     {"b/beach.jpg", 1'700'000'200}},
                                    1));
    plan->groups.push_back(
        group_of(tree, {{"docs/report.pdf", 1'600'000'000}, {"old/report.pdf", 1'500'000'000}}, 2, 1048576));
    return plan;
  }

  // The window opens on last_plan, so that is set first. The pointer is shared: a caller that
  // keeps its own copy sees the window's changes through it.
  ReviewWindow& open(std::shared_ptr<Plan> plan) {
    app.last_plan = std::move(plan);
    app.show_review_window();
    auto* window = root.findChild<ReviewWindow*>();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  TempFolder tree;
};

// A row of -1 asks for the group's own line: the group number is then the row, under the invalid
// index. Otherwise row is a file's place inside that group.
QString cell(const PlanModel& model, int group, int row, int column, int role = Qt::DisplayRole) {
  const QModelIndex parent = row < 0 ? QModelIndex() : model.index(group, 0);
  return model.data(model.index(row < 0 ? group : row, column, parent), role).toString();
}

TEST_F(ReviewWindowTest, TreeShowsEveryGroupAndFileWithTheKeptFileBoldAndWithoutABox) {
  ReviewWindow& window = open(two_groups());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("檢視重複檔案"));
  EXPECT_FALSE(window.isModal());
  const PlanModel& model = *window.model();
  ASSERT_EQ(model.rowCount(), 2);
  ASSERT_EQ(model.rowCount(model.index(0, 0)), 3);
  ASSERT_EQ(model.rowCount(model.index(1, 0)), 2);
  const QStringList headers{"檔案", "資料夾", "大小", "修改時間", "預覽結果"};
  for (int column = 0; column < headers.size(); ++column)
    EXPECT_EQ(model.headerData(column, Qt::Horizontal), headers[column]);

  EXPECT_EQ(cell(model, 0, -1, PlanModel::file_column), QStringLiteral("共 3 個檔案"));
  EXPECT_EQ(cell(model, 1, -1, PlanModel::size_column), QStringLiteral("1.00 MB"));
  // This group has one duplicate besides the kept file, so what it can free equals the size of one
  // file.
  EXPECT_EQ(cell(model, 1, -1, PlanModel::outcome_column), QStringLiteral("可節省 1.00 MB"));

  const QModelIndex kept = model.index(0, PlanModel::file_column, model.index(0, 0));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::file_column), QStringLiteral("beach.jpg"));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::folder_column),
            QString::fromStdString((tree.path() / "photos" / "2023").string()));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::outcome_column), QStringLiteral("保留"));
  EXPECT_TRUE(model.data(model.index(0, PlanModel::outcome_column, model.index(0, 0)), Qt::FontRole)
                  .value<QFont>()
                  .bold());
  // An invalid value differs from Unchecked: a view draws no box at all for an item without a
  // check state.
  EXPECT_FALSE(model.data(kept, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model.flags(kept) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(cell(model, 0, 1, PlanModel::outcome_column), QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(model.data(model.index(1, 0, model.index(0, 0)), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.01 MB。"));
  EXPECT_EQ(window.totals_label->text(), window.totals_text());
}

// Reads the kept index from the plan behind the model, so it tells what the window wrote there and
// not what a widget shows.
std::size_t kept_of(const ReviewWindow& window, int group) {
  return window.model()->plan()->groups[static_cast<std::size_t>(group)].kept;
}

// The rules through the window's own widgets: the folders come from the chooser, each one added
// with "新增...", and every change re-picks every group's kept file at once.
TEST_F(ReviewWindowTest, EveryRuleChangeRepicksEveryGroupsKeptFileAndTheTotals) {
  struct Case {
    const char* name;
    int keep_rule;  // in the box's order
    std::vector<const char*> prefer;
    int min_size_kb;
    // Places in each group's list of files, in the order in which two_groups names them.
    std::size_t kept_first, kept_second;
    const char* totals;
  };
  // With b preferred, the first group keeps index 2 although index 1 is older; the second has no
  // file there and falls back to its oldest, index 1. With docs and backup preferred, the first
  // group keeps index 1 although index 0 is newer. A minimum of 1024 KB is 1,048,576 bytes,
  // exactly the second group's size, so that group still counts; 1025 KB leaves it out.
  const Case cases[] = {
      {"scan order", 0, {}, 0, 0, 0, "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"oldest", 1, {}, 0, 1, 1, "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"newest", 2, {}, 0, 0, 0, "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"shortest path", 3, {}, 0, 2, 1, "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"a folder before the oldest", 1, {"b"}, 0, 2, 1, "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"folders in their order before the newest",
       2,
       {"docs", "backup"},
       0,
       1,
       0,
       "已選擇 3 個重複檔案，可節省 1.01 MB。"},
      {"smaller files link nothing", 0, {}, 1024, 0, 0, "已選擇 1 個重複檔案，可節省 1.00 MB。"},
      {"every group too small", 0, {}, 1025, 0, 0, "已選擇 0 個重複檔案，可節省 0.00 MB。"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The rules outlive a window, so without this reset a case would begin with those of the case
    // before.
    app.review_rules = {};
    // The plan is new for each case as well, because a rule change rewrites kept files and ticks
    // in place.
    ReviewWindow& window = open(two_groups());
    window.prefer_list->clear();
    window.keep_rule_box->setCurrentIndex(test.keep_rule);
    for (const char* folder : test.prefer) {
      // The scripted chooser answers with this folder, so it is set before the click that opens
      // the chooser.
      script.chosen_folder = QString::fromStdString((tree.path() / folder).string());
      QTest::mouseClick(window.add_folder_button, Qt::LeftButton);
    }
    // A group under the minimum still has a kept file; it just links nothing. That is why the kept
    // indexes stay 0 and 0 in the last two cases.
    window.min_size_box->setValue(test.min_size_kb);
    EXPECT_EQ(kept_of(window, 0), test.kept_first);
    EXPECT_EQ(kept_of(window, 1), test.kept_second);
    EXPECT_EQ(window.totals_label->text(), QString::fromUtf8(test.totals));
    // Held for the next window and the next run.
    EXPECT_EQ(app.review_rules.keep.keep, static_cast<KeepRule>(test.keep_rule));
    EXPECT_EQ(app.review_rules.keep.prefer.size(), test.prefer.size());
    EXPECT_EQ(app.review_rules.min_size_kb, static_cast<std::uint64_t>(test.min_size_kb));
  }
}

// Follows one list through its buttons: docs, backup, b becomes docs, b, backup after Up, and b,
// backup once docs is removed.
TEST_F(ReviewWindowTest, FolderListMovesAndRemovesItsEntriesInOrder) {
  ReviewWindow& window = open(two_groups());
  for (const char* folder : {"docs", "backup", "b"}) {
    script.chosen_folder = QString::fromStdString((tree.path() / folder).string());
    QTest::mouseClick(window.add_folder_button, Qt::LeftButton);
  }
  // The folder added last is the current one, and as the last entry it has nowhere to go down.
  EXPECT_FALSE(window.down_button->isEnabled());
  QTest::mouseClick(window.up_button, Qt::LeftButton);  // b before backup
  window.prefer_list->setCurrentRow(0);
  EXPECT_FALSE(window.up_button->isEnabled());
  QTest::mouseClick(window.remove_folder_button, Qt::LeftButton);  // docs
  ASSERT_EQ(app.review_rules.keep.prefer.size(), 2u);
  EXPECT_EQ(app.review_rules.keep.prefer[0], tree.path() / "b");
  EXPECT_EQ(app.review_rules.keep.prefer[1], tree.path() / "backup");
  // Both b and backup hold a file of the first group; b now comes first, so its file at index 2 is
  // kept.
  EXPECT_EQ(kept_of(window, 0), 2u);
}

// A duplicate of other permission bits is kept itself: its box is off and disabled, its reason
// in the tooltip; made the kept file, the others of its bits are now the ones left apart.
TEST_F(ReviewWindowTest, SetAsKeptAppliesTheOwnerRuleAgainForThatGroup) {
  auto plan = two_groups();
  PlannedGroup& group = plan->groups[0];
  fs::permissions(group.files[2].path, fs::perms::owner_read | fs::perms::owner_write);
  // The plan recorded this status before the permissions changed. It is read again, and set_kept
  // has to run after it to untick the file on its new bits.
  group.files[2].status = read_status(group.files[2].path);
  set_kept(group, 0);
  ReviewWindow& window = open(plan);
  PlanModel& model = *window.model();
  const QModelIndex parent = model.index(0, 0);
  const QModelIndex apart = model.index(2, 0, parent);
  EXPECT_FALSE(model.flags(apart) & Qt::ItemIsUserCheckable);
  // The row stays enabled though its box is not: it can still be made current, which the button
  // below depends on.
  EXPECT_TRUE(model.flags(apart) & Qt::ItemIsEnabled);
  EXPECT_EQ(model.data(apart, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(model.data(apart, Qt::ToolTipRole).toString(),
            QStringLiteral("擁有者或權限與保留的檔案不同，改為保留此檔案。"));
  // One duplicate of 3000 bytes and one of 1,048,576 remain, 1,051,576 bytes together, which round
  // to 1.00 MB.
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));

  window.tree->setCurrentIndex(apart);
  QTest::mouseClick(window.make_kept_button, Qt::LeftButton);
  EXPECT_EQ(kept_of(window, 0), 2u);
  // With index 2 kept, both others differ from it, so this group links nothing and the count falls
  // to the second group's one file.
  for (int row : {0, 1}) {
    EXPECT_FALSE(model.flags(model.index(row, 0, parent)) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.data(model.index(row, PlanModel::outcome_column, parent)).toString(),
              QStringLiteral("擁有者或權限與保留的檔案不同，改為保留此檔案。"));
  }
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 1 個重複檔案，可節省 1.00 MB。"));
}

// Names that are one file already free nothing; freeing the content needs all its names.
TEST_F(ReviewWindowTest, TotalsCountAFileOnceAllItsNamesAreTicked) {
  auto plan = two_groups();
  PlannedGroup& group = plan->groups[0];
  fs::remove(group.files[2].path);
  // Indexes 1 and 2 are now two names of one file, whose 3000 bytes can be freed once.
  fs::create_hard_link(group.files[1].path, group.files[2].path);
  // Read anew because the link changed which file the third name stands for, and the link count
  // behind both names.
  for (PlannedFile& file : group.files) file.status = read_status(file.path);
  set_kept(group, 0);
  ReviewWindow& window = open(plan);
  PlanModel& model = *window.model();
  const QModelIndex parent = model.index(0, 0);
  // 3000 bytes are 0.003 MB and show as 0.00; counting both names would make 6000 bytes, shown as
  // 0.01.
  EXPECT_EQ(model.data(model.index(0, PlanModel::outcome_column)).toString(),
            QStringLiteral("可節省 0.00 MB"));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.00 MB。"));
  ASSERT_TRUE(model.setData(model.index(2, 0, parent), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  // Unticking in the model writes to the shared plan, which group still refers to.
  EXPECT_FALSE(group.files[2].link);
}

// Tab runs top to bottom, space toggles the current box, Ctrl+K and the button's mnemonic set
// the kept file, Alt+C closes.
TEST_F(ReviewWindowTest, EverythingWorksFromTheKeyboard) {
  ReviewWindow& window = open(two_groups());
  window.activateWindow();
  // QApplication::focusWidget() answers for the active window, so the keys below have no target
  // until this one is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // A duplicate is made current before the Tab round, since Tab skips a button that is disabled.
  window.tree->setCurrentIndex(window.model()->index(1, 0, window.model()->index(0, 0)));
  window.keep_rule_box->setFocus();
  std::vector<QWidget*> order{window.keep_rule_box};
  for (int step = 0; step < 12; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  // The first widget stands at the end again, which shows that the chain wraps. No folder is added
  // in this test, and the up, down and remove buttons have no place in the chain.
  const std::vector<QWidget*> expected{
      window.keep_rule_box, window.prefer_list,      window.add_folder_button,  window.min_size_box,
      window.tree,          window.make_kept_button, window.open_folder_button, window.apply_button,
      window.save_button,   window.open_plan_button, window.close_button,       window.keep_rule_box};
  // The start and twelve Tabs give 13 entries, of which the 12 expected are compared.
  order.resize(expected.size());
  EXPECT_EQ(order, expected);

  window.tree->setFocus();
  const QModelIndex parent = window.model()->index(0, 0);
  window.tree->setCurrentIndex(window.model()->index(1, 0, parent));
  QTest::keyClick(window.tree, Qt::Key_Space);
  EXPECT_FALSE(window.model()->plan()->groups[0].files[1].link);
  EXPECT_EQ(window.totals_label->text(), QStringLiteral("已選擇 2 個重複檔案，可節省 1.00 MB。"));
  QTest::keyClick(window.tree, Qt::Key_Space);
  EXPECT_TRUE(window.model()->plan()->groups[0].files[1].link);

  // Ctrl+K acts at once and is checked without waiting, unlike the mnemonics below.
  QTest::keyClick(window.tree, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(kept_of(window, 0), 1u);
  window.tree->setCurrentIndex(window.model()->index(2, 0, parent));
  ASSERT_TRUE(window.isActiveWindow());
  // A mnemonic presses its button as a click would, released a moment later.
  QTest::keyClick(window.tree, Qt::Key_K, Qt::AltModifier);
  QTRY_COMPARE(kept_of(window, 0), 2u);
  QTest::keyClick(window.tree, Qt::Key_C, Qt::AltModifier);
  QTRY_VERIFY(!window.isVisible());
}

// The picture is read on the pool, scaled while read; the details come from the plan at once.
TEST_F(ReviewWindowTest, PreviewPaneShowsAThumbnailReadAwayFromTheTreeAndTheFileOtherwise) {
  auto plan = two_groups();
  QImage picture(1200, 800, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  // The pictures replace the seeded bytes after the plan was made, so the plan still says 3000
  // bytes. PNG is named outright because QImage::save would otherwise take the format from the
  // .jpg suffix.
  for (const PlannedFile& file : plan->groups[0].files)
    ASSERT_TRUE(picture.save(QString::fromStdString(file.path.string()), "PNG"));
  ReviewWindow& window = open(plan);
  const QModelIndex parent = window.model()->index(0, 0);
  window.tree->setCurrentIndex(window.model()->index(1, 0, parent));
  EXPECT_TRUE(window.details_label->text().startsWith(
      QString::fromStdString(plan->groups[0].files[1].path.string())));
  // The event loop runs during this wait, so a picture read on another thread can arrive.
  QTRY_VERIFY(window.thumbnail_shown());
  EXPECT_LE(window.thumbnail_label->pixmap().width(), 200);

  // Moving on to the PDF has to take the old thumbnail away at once, so the next check does not
  // wait.
  window.tree->setCurrentIndex(window.model()->index(0, 0, window.model()->index(1, 0)));
  EXPECT_FALSE(window.thumbnail_shown());
  EXPECT_TRUE(window.details_label->text().contains(QStringLiteral("大小: 1048576 位元組")));
  QString opened;
  // Set before the click, so that the folder's path is handed to this test.
  window.open_folder = [&](const QString& folder) { opened = folder; };
  QTest::mouseClick(window.open_folder_button, Qt::LeftButton);
  EXPECT_EQ(opened, QString::fromStdString((tree.path() / "docs").string()));
}

TEST_F(ReviewWindowTest, MenuItemOpensTheLastPreviewOrSaysThereIsNone) {
  QAction* review = root.menuBar()->actions()[0]->menu()->actions()[0];
  review->trigger();
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("檢視重複檔案"));
  // Without a last plan, the dialog takes the place of the window.
  EXPECT_EQ(root.findChild<ReviewWindow*>(), nullptr);
  app.last_plan = two_groups();
  review->trigger();
  auto* window = root.findChild<ReviewWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_LE(window->width(), 900);
  EXPECT_LE(window->height(), 700);
}

}  // namespace
}  // namespace fenwyrd::testing
