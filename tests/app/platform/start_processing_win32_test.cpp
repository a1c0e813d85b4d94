/*
 * Runs a real scan with linking on the root of a drive named by an environment variable, then
 * checks the links, the log, the history and the proposed log name. The test is skipped when no
 * drive is named or when the drive isn't empty.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "base/path_text.hpp"
#include "tests/app/start_processing_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(StartProcessingTest, ADriveRootIsScannedLoggedNamedAndRecordedAsTheRoot) {
  // An empty drive of this test's own (tools/test-windows.sh maps one into Wine's prefix).
  const wchar_t* drive = ::_wgetenv(L"FENWYRD_TEST_WINDOW_DRIVE");
  if (drive == nullptr || *drive == 0) GTEST_SKIP() << "FENWYRD_TEST_WINDOW_DRIVE names no drive";
  // The backslash makes it the root: a drive letter and colon alone mean the current folder on
  // that drive.
  const fs::path root = std::wstring(drive) + L"\\";
  std::error_code error;
  if (!fs::is_directory(root, error) || fs::directory_iterator(root, error) != fs::directory_iterator())
    GTEST_SKIP() << path_display_text(root) << " is not an empty drive";
  // Declared only after the drive was found empty, because it deletes everything on it. As a
  // destructor it also runs when an ASSERT leaves the test early.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(root, ignored)) fs::remove_all(entry.path(), ignored);
    }
  } cleanup{root};
  // Same size and seed, so the two files are duplicates of each other.
  for (const char* name : {"a.jpg", "sub/b.jpg"}) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << seeded_content(3000, 7);
  }
  const QString root_text = QString::fromStdString(path_display_text(root));
  app.set_target_directory(root_text);
  app.show_duplicate_details_box->setChecked(true);
  script.answers = {true, true};  // the save chooser is then cancelled

  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));

  EXPECT_EQ(link_count(root / "a.jpg"), 2u);
  EXPECT_TRUE(fs::equivalent(root / "a.jpg", root / "sub" / "b.jpg"));
  EXPECT_TRUE(log_text().contains(QStringLiteral("處理資料夾: ") + root_text + QLatin1Char('\n')));
  // root_text already ends in a separator, so the file names follow it directly.
  EXPECT_TRUE(log_text().contains(QStringLiteral("  - [保留] ") + root_text + QStringLiteral("a.jpg\n")));
  EXPECT_TRUE(log_text().contains(QStringLiteral("  - [處理] ") + root_text + QStringLiteral("sub\\b.jpg\n")))
      << log_text().toStdString();
  EXPECT_TRUE(load_history(HISTORY_FILE()).contains(root_text.toStdString()));
  ASSERT_GE(script.shown.size(), 3u);
  EXPECT_EQ(script.shown[2].kind, "choose_save_file");
  EXPECT_TRUE(script.shown[2].text.startsWith(QStringLiteral("log__"))) << "a drive root has no name";
}

}  // namespace
}  // namespace fenwyrd::testing
