#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QPushButton>
#include <QTest>

#include "scan/journal/run_journal.hpp"
#include "scan/journal/undo_choice.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

using WorkerStartTest = WindowTest;

std::string with_line_ends(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += line_end().size())
    text.replace(at, 1, line_end());
  return text;
}

// The journal the run of folder wrote, from the folder the window reads them from.
fs::path journal_of(const fs::path& folder) {
  for (const auto& journal : undoable_runs())
    if (journal.folder == folder.string()) return journal.file;
  return {};
}

bool shown_done(const DialogScript& script) { return script.shown_title(QStringLiteral("完成")); }

// A run through the button keeps its report; an undo started after it, of a journal that can be
// read or of one that cannot, leaves none to save: the chooser offers only the log.
TEST_F(WorkerStartTest, AfterAnUndoTheSaveChooserOffersOnlyTheUndosLog) {
  struct Case {
    const char* name;
    bool journal_readable;
  };
  for (const auto& [name, journal_readable] :
       {Case{"readable journal", true}, Case{"unreadable journal", false}}) {
    SCOPED_TRACE(name);
    TempFolder tree, saved("saved");
    const std::string content = seeded_content(4000, 5);
    const fs::path first = tree.write("a/photo.jpg", content), second = tree.write("b/photo.jpg", content);
    app.set_target_directory(QString::fromStdString(tree.path().string()));
    script.shown.clear();
    script.answers = {true, false};  // Yes to the warning, No to saving the log
    QTest::mouseClick(app.run_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown_done(script); }, 60000));
    ASSERT_TRUE(fs::equivalent(first, second));
    // Its report was let go once the question to save was answered.
    ASSERT_TRUE(app.kept_report().empty());

    fs::path journal = journal_of(tree.path());
    ASSERT_FALSE(journal.empty());
    if (!journal_readable) journal = saved.write("not-a-journal.jsonl", "not a journal\n");
    const fs::path saved_file = saved.path() / "undo.txt";
    script.shown.clear();
    script.answers = {true};  // Yes to saving the log
    script.chosen_save_path = QString::fromStdString(saved_file.string());
    script.choose_report = true;  // the report's type, were it offered
    app.start_undo(journal);
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown_done(script); }, 60000));

    EXPECT_FALSE(script.report_offered);
    EXPECT_TRUE(app.kept_report().empty());
    EXPECT_EQ(read_file(saved_file), with_line_ends((log_text() + QLatin1Char('\n')).toStdString()));
    ASSERT_EQ(script.shown.size(), 4u);
    EXPECT_EQ(script.shown[2],
              (ShownDialog{"information", QStringLiteral("成功"),
                           QStringLiteral("日誌已成功儲存至:\n") + script.chosen_save_path}));
    if (journal_readable) {
      EXPECT_TRUE(log_text().contains(QStringLiteral("已還原 1 個檔案"))) << log_text().toStdString();
      EXPECT_FALSE(fs::equivalent(first, second));
      EXPECT_EQ(link_count(first), 1u);
      EXPECT_EQ(read_file(second), content);
    } else {
      EXPECT_TRUE(log_text().startsWith(QStringLiteral("無法讀取還原紀錄: "))) << log_text().toStdString();
      EXPECT_TRUE(fs::equivalent(first, second));
    }
  }
}

}  // namespace
}  // namespace fenwyrd::testing
