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
  std::int64_t modified_seconds;
};

void set_modified(const fs::path& path, std::int64_t seconds) {
  fs::last_write_time(
      path, fs::file_time_type::clock::now() +
                std::chrono::seconds(seconds - std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count()));
}

PlannedGroup group_of(const TempFolder& tree, const std::vector<TreeFile>& files, std::uint32_t seed,
                      std::size_t size = 3000) {
  PlannedGroup group;
  group.size = size;
  group.digest = std::string(64, 'a');
  const std::string content = seeded_content(size, seed);
  for (const TreeFile& file : files) {
    const fs::path path = tree.write(file.path, content);
    set_modified(path, file.modified_seconds);
    group.files.push_back({path, read_status(path), false, DuplicateOutcome::would_link});
  }
  set_kept(group, 0);
  return group;
}

class ReviewWindowTest : public WindowTest {
 protected:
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

  ReviewWindow& open(std::shared_ptr<Plan> plan) {
    app.last_plan = std::move(plan);
    app.show_review_window();
    auto* window = root.findChild<ReviewWindow*>();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  TempFolder tree;
};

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
  EXPECT_EQ(cell(model, 1, -1, PlanModel::outcome_column), QStringLiteral("可節省 1.00 MB"));

  const QModelIndex kept = model.index(0, PlanModel::file_column, model.index(0, 0));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::file_column), QStringLiteral("beach.jpg"));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::folder_column),
            QString::fromStdString((tree.path() / "photos" / "2023").string()));
  EXPECT_EQ(cell(model, 0, 0, PlanModel::outcome_column), QStringLiteral("保留"));
  EXPECT_TRUE(model.data(model.index(0, PlanModel::outcome_column, model.index(0, 0)), Qt::FontRole)
                  .value<QFont>()
                  .bold());
  EXPECT_FALSE(model.data(kept, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model.flags(kept) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(cell(model, 0, 1, PlanModel::outcome_column), QStringLiteral("預覽：將取代為硬連結。"));
  EXPECT_EQ(model.data(model.index(1, 0, model.index(0, 0)), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(window.totals_text(), QStringLiteral("已選擇 3 個重複檔案，可節省 1.01 MB。"));
  EXPECT_EQ(window.totals_label->text(), window.totals_text());
}

}  // namespace
}  // namespace fenwyrd::testing
