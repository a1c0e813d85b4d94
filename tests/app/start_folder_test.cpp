/*
 * Checks how a folder named on the command line reaches the window. folder_argument turns the
 * argument list into one cleaned absolute path or an empty string, and the window fixture puts
 * that into the folder entry before the window is shown, without starting a run. Pressing Start
 * then checks the folder and, if it is accepted, warns and runs on it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/fenwyrd_app.hpp"
#include "app/start_folder.hpp"
#include "history/run_history.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// A path as a user would type it, with forward slashes on every system.
QString typed(const fs::path& path) {
  // UTF-8 is used and not the narrow string, so that names such as 照片 survive where the narrow
  // encoding lacks them.
  const std::u8string text = path.generic_u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A relative argument is resolved against the process's working folder, so the expected text is
// built from that at run time.
QString in_working_folder(const QString& name) {
  return QDir::toNativeSeparators(QDir::currentPath() + QLatin1Char('/') + name);
}

TEST(FolderArgument, IsTheFirstFolderNamedMadeAbsoluteAndNormalisedWithNativeSeparators) {
  const TempFolder tree("start-folder");
  const fs::path folder = tree.path() / u8"照片 2026";
  fs::create_directory(folder);
  const QString shown = QDir::toNativeSeparators(typed(folder));
  struct Case {
    const char* name;
    QStringList arguments;
    QString expected;
  };
  // The folder sub is not created, so the case with dots shows that .. is resolved in the text and
  // not on the disk. A missing folder is given back too, as its existence is checked at Start. A
  // lone - is passed over like an option, while after -- even -x names a folder.
  const Case cases[] = {
      {"no argument", {}, QString()},
      {"a folder", {typed(folder)}, shown},
      {"a trailing separator", {typed(folder) + QLatin1Char('/')}, shown},
      {"repeated separators, dots", {typed(tree.path()) + u"//./照片 2026/sub/.."_qs}, shown},
      {"a relative name", {QStringLiteral("photos")}, in_working_folder(QStringLiteral("photos"))},
      {"a folder that does not exist",
       {typed(folder / "missing")},
       QDir::toNativeSeparators(typed(folder / "missing"))},
      {"only the first folder counts", {typed(folder), QStringLiteral("other")}, shown},
      {"options are passed over", {QStringLiteral("--help"), QStringLiteral("-"), typed(folder)}, shown},
      {"--version alone", {QStringLiteral("--version")}, QString()},
      {"an empty argument", {QString(), typed(folder)}, shown},
      {"-- ends the options",
       {QStringLiteral("--"), QStringLiteral("-x")},
       in_working_folder(QStringLiteral("-x"))},
  };
  for (const Case& c : cases) {
    // The program's name goes first, as in argv, and must not be taken for the folder.
    EXPECT_EQ(folder_argument(QStringList{QStringLiteral("fenwyrd")} + c.arguments), c.expected) << c.name;
  }
}

// The window as main opens it: the arguments' folder put in the entry before it is shown.
class StartFolderTest : public ::testing::Test {
 protected:
  // Installed before a test opens the window, so that the script answers its dialogs.
  StartFolderTest() { script.install(app); }
  ~StartFolderTest() override {
    // This form of remove reports errors without throwing, which suits a destructor. Without the
    // removal, one test's run would stay in the history that the next one checks.
    std::error_code ignored;
    fs::remove(HISTORY_FILE(), ignored);
  }

  // An ASSERT that fails in here leaves this helper but not the test that called it.
  void open_with(const QStringList& arguments) {
    app.set_target_directory(folder_argument(QStringList{QStringLiteral("fenwyrd")} + arguments));
    root.show();
    QApplication::setActiveWindow(&root);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root, 60000));  // a bound for a hang only
    // Delivers what is still queued from showing the window, so the focus has settled before it is
    // checked.
    QCoreApplication::sendPostedEvents();
  }

  // Declared before app, which is built on it and therefore destroyed first.
  QMainWindow root;
  FenwyrdApp app{&root};
  DialogScript script;
  TempFolder tree{"start-folder-window"};
};

TEST_F(StartFolderTest, FillsTheEntryWithFocusThereAndStartsNothingUntilStartIsPressed) {
  const fs::path photos = tree.path() / u8"照片";
  const fs::path first = tree.write(photos / "beach.jpg", seeded_content(4000, 7));
  const fs::path second = tree.write(photos / u8"備份" / "beach.jpg", seeded_content(4000, 7));
  // Taken before the window opens: the same file id later shows that opening it did not replace
  // the copy.
  const LinkStatus before = link_status(second);

  open_with({typed(photos) + QLatin1Char('/')});

  EXPECT_EQ(app.target_directory(), QDir::toNativeSeparators(typed(photos)));
  EXPECT_EQ(QApplication::focusWidget(), app.directory_entry) << "the focus is in the folder entry";
  EXPECT_TRUE(script.shown.empty()) << "nothing is asked before Start";
  EXPECT_FALSE(app.run_active());
  EXPECT_TRUE(app.run_button->isEnabled());
  EXPECT_TRUE(app.log_area->toPlainText().isEmpty());
  EXPECT_EQ(link_status(second).file_id, before.file_id);
  EXPECT_EQ(link_count(first), 1u);
  EXPECT_FALSE(fs::exists(HISTORY_FILE())) << "no run was recorded";

  // Start runs on the folder from the command line: the warning, then No to saving the log.
  script.answers = {true, false};
  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));
  EXPECT_TRUE(fs::equivalent(first, second));
  EXPECT_EQ(link_count(first), 2u);
  EXPECT_EQ(read_file(second), seeded_content(4000, 7));
  // The key is the entry's cleaned text, without the separator typed at its end.
  EXPECT_TRUE(load_history(HISTORY_FILE()).contains(app.target_directory().toStdString()));
}

TEST_F(StartFolderTest, AMissingFolderIsPutInTheEntryAndTheStartChecksRefuseIt) {
  const fs::path missing = tree.path() / "no such folder";
  open_with({typed(missing)});

  EXPECT_EQ(app.target_directory(), QDir::toNativeSeparators(typed(missing)));
  EXPECT_EQ(QApplication::focusWidget(), app.directory_entry);
  EXPECT_TRUE(script.shown.empty()) << "nothing is said before Start";

  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0],
            (ShownDialog{"error", QStringLiteral("錯誤"), QStringLiteral("請選擇一個有效的資料夾！")}));
  EXPECT_FALSE(app.run_active());
  // The refusal must not create the folder either.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(StartFolderTest, WithoutAFolderTheEntryIsEmptyAndHasTheFocus) {
  open_with({});
  EXPECT_TRUE(app.target_directory().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), app.directory_entry);
}

}  // namespace
}  // namespace fenwyrd::testing
