/*
 * Runs the app from its Start button through to the files on disk, over the fixture's four-file
 * tree. A script answers the dialogs in order and records them: a test sets the answers and the
 * save path, clicks, and lets the event loop run until the closing dialog appears if a run is
 * expected. It then compares the recorded dialogs, the log, the history file and the links. The
 * last two tests leave the button out and check how questions and calls from a worker reach the
 * window, or are dropped once it is gone.
 */
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/detachable_reporter.hpp"
#include "base/path_text.hpp"
#include "scan/plan/run_plan.hpp"
#include "tests/app/start_processing_fixture.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// These constants repeat the app's wording in full, so a change of text there has to be made here
// as well.
const ShownDialog INVALID_FOLDER{"error", QStringLiteral("錯誤"), QStringLiteral("請選擇一個有效的資料夾！")};
const ShownDialog NO_CATEGORY{"error", QStringLiteral("錯誤"), QStringLiteral("請至少選擇一種檔案類型！")};
const ShownDialog WARNING{"yes_no", QStringLiteral("警告"),
                          QStringLiteral("此操作將會刪除重複檔案並用硬連結取代。\n\n"
                                         "這個過程無法復原！強烈建議您先備份重要資料。\n\n您確定要繼續嗎？")};

const ShownDialog CLONE_WARNING{
    "yes_no", QStringLiteral("警告"),
    QStringLiteral("此操作將讓重複檔案共用相同的資料區塊。每個檔案仍保持獨立：修改其中一個不會影響"
                   "其他檔案。\n\n您確定要繼續嗎？")};

// The time goes in as given, so a record without an end time is tested by passing the app's words
// for an unknown time.
ShownDialog rerun_question(const QString& time) {
  return {"yes_no", QStringLiteral("重複執行確認"),
          QStringLiteral("此資料夾上次於【%1】處理過。\n您確定要繼續嗎？").arg(time)};
}

// Replaces the whole file, so a case starts from exactly the records it wrote.
void write_history(const History& history) {
  std::ofstream out(HISTORY_FILE(), std::ios::binary | std::ios::trunc);
  out << history.dump(4);
}

// The checks themselves are tested in the engine's tests; here, that the window's boxes and
// entry reach them and that stopping leaves the window as it was.
TEST_F(StartProcessingTest, StartChecksSpeakThroughTheWindowsBoxesAndStoppingLeavesEverythingAsItWas) {
  enum class Folder { empty, file, missing, tree };
  enum class Record { none, with_end_time, without_end_time, not_an_object };
  struct Case {
    const char* name;
    Folder folder;
    Record record;
    bool categories_checked;
    // One answer for each yes/no box, in order; a case that ends with some left over fails.
    std::deque<bool> answers;
    std::vector<ShownDialog> expected;
  };
  // The cases follow the order of the checks. A missing folder stops the start at once. A recorded
  // folder brings the rerun question, and the categories are checked after it but before the
  // warning: with Yes to the rerun and no category ticked, the warning is not reached. A record
  // without an end time still brings the question.
  const Case cases[] = {
      {"a missing folder", Folder::missing, Record::none, true, {}, {INVALID_FOLDER}},
      {"processed before, Yes, no category",
       Folder::tree,
       Record::with_end_time,
       false,
       {true},
       {rerun_question(QStringLiteral("2024-01-02 03:04:05")), NO_CATEGORY}},
      {"processed before, Yes, No to the warning",
       Folder::tree,
       Record::without_end_time,
       true,
       {true, false},
       {rerun_question(QStringLiteral("未知時間")), WARNING}},
  };
  // A real start clears the log, so a line put there beforehand shows that a refused start leaves
  // it alone.
  app.log("an earlier run's line");
  // log() posts its line, which has to be applied before the text is taken for comparison.
  apply_posted();
  const QString earlier_log = log_text();

  for (const Case& c : cases) {
    QString entry;
    switch (c.folder) {
      case Folder::empty:
        break;
      case Folder::file:
        entry = QString::fromStdString((tree.path() / "docs" / "report.pdf").string());
        break;
      case Folder::missing:
        entry = QString::fromStdString((tree.path() / "no such folder").string());
        break;
      case Folder::tree:
        entry = directory;
        break;
    }
    History history = History::object();
    // A record of another folder, which must neither bring the rerun question nor be lost.
    history["/elsewhere"] = {{"end_time", "2023-05-05 05:05:05"}};
    switch (c.record) {
      case Record::none:
        break;
      case Record::with_end_time:
        history[directory.toStdString()] = {{"start_time", "2024-01-02 03:04:00"},
                                            {"end_time", "2024-01-02 03:04:05"},
                                            {"duration", "0:00:05"}};
        break;
      case Record::without_end_time:
        history[directory.toStdString()] = {{"start_time", "2024-01-02 03:04:00"}};
        break;
      case Record::not_an_object:
        history[directory.toStdString()] = "2024-01-02 03:04:05";
        break;
    }
    write_history(history);
    // Kept as bytes, so even the same records rewritten in another layout would be noticed.
    const std::string history_text = read_file(HISTORY_FILE());
    app.set_target_directory(entry);
    for (QCheckBox* box : app.category_boxes) box->setChecked(c.categories_checked);
    // The dialogs of the case before would otherwise stand in front of this one's.
    script.shown.clear();
    script.answers = c.answers;

    QTest::mouseClick(app.run_button, Qt::LeftButton);
    // Whatever the click has posted is applied first, so that the checks below see its effect.
    apply_posted();

    EXPECT_EQ(script.shown, c.expected) << c.name;
    EXPECT_TRUE(script.answers.empty()) << c.name;
    EXPECT_TRUE(app.run_button->isEnabled()) << c.name;
    EXPECT_FALSE(app.run_active()) << c.name;
    EXPECT_EQ(log_text(), earlier_log) << c.name;
    EXPECT_EQ(read_file(HISTORY_FILE()), history_text) << c.name;
    EXPECT_FALSE(any_link_made()) << c.name;
  }
}

TEST_F(StartProcessingTest, WholeRunThroughTheButtonLinksDuplicatesAndSavesTheLog) {
  TempFolder saved("saved-log");
  const QString log_path = QString::fromStdString((saved.path() / "run.txt").string());
  // Typed with a trailing separator: scanned and recorded exactly so.
  const QString typed = directory + QLatin1Char('/');
  app.set_target_directory(typed);
  // Text files stay out, so notes/beach.txt, which has the same bytes as the two pictures, has to
  // remain a file of its own.
  for (QCheckBox* box : app.category_boxes) box->setChecked(false);
  app.category_boxes[0]->setChecked(true);  // pictures
  app.category_boxes[2]->setChecked(true);  // PDF
  app.log("a line from before");
  apply_posted();
  // Yes to the warning, then Yes to saving the log, after which the chooser gives
  // chosen_save_path.
  script.answers = {true, true};
  script.chosen_save_path = log_path;

  QTest::mouseClick(app.run_button, Qt::LeftButton);
  EXPECT_FALSE(app.run_button->isEnabled()) << "Start cannot be pressed during a run";
  EXPECT_TRUE(app.run_active());
  EXPECT_FALSE(log_text().contains(QStringLiteral("a line from before")))
      << "the log is cleared at the start";

  // The wait runs the event loop, which the worker's posted lines and questions need, and ends at
  // the run's last dialog.
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));

  const fs::path photo = tree.path() / "photos" / "beach.jpg";
  const fs::path copy = tree.path() / "backup" / "beach copy.jpg";
  EXPECT_TRUE(fs::equivalent(photo, copy));
  EXPECT_EQ(link_count(photo), 2u);
  // The linked name still has to read as the same bytes.
  EXPECT_EQ(read_file(copy), seeded_content(3000, 1));
  EXPECT_EQ(link_count(tree.path() / "notes" / "beach.txt"), 1u) << "not a chosen category";
  EXPECT_EQ(link_count(tree.path() / "docs" / "report.pdf"), 1u);

  EXPECT_TRUE(app.run_button->isEnabled());
  EXPECT_FALSE(app.run_active());
  // The warning, the save question, the chooser, the success notice and the closing notice.
  ASSERT_EQ(script.shown.size(), 5u);
  EXPECT_EQ(script.shown[0], WARNING);
  EXPECT_EQ(script.shown[1].title, QStringLiteral("儲存日誌"));
  EXPECT_EQ(script.shown[2].kind, "choose_save_file");
  EXPECT_EQ(script.shown[3], (ShownDialog{"information", QStringLiteral("成功"),
                                          QStringLiteral("日誌已成功儲存至:\n") + log_path}));
  EXPECT_EQ(script.shown[4],
            (ShownDialog{"information", QStringLiteral("完成"), QStringLiteral("所有操作已完成。")}));
  for (const ShownDialog& dialog : script.shown)
    EXPECT_TRUE(dialog.on_ui_thread) << dialog.title.toStdString();

  // The function is named with testing:: because the variable being declared already hides it in
  // its own initialiser.
  const QString line_end = QString::fromStdString(std::string(testing::line_end()));
  const std::string saved_text = read_file(saved.path() / "run.txt");
  // The file is the log in the system's line ends plus one more. The log itself ends with a line
  // break, so two of them close the file.
  EXPECT_EQ(saved_text, (log_text().replace(QLatin1Char('\n'), line_end) + line_end).toStdString());
  EXPECT_TRUE(saved_text.ends_with((line_end + line_end).toStdString()));
  EXPECT_NE(saved_text.find("步驟 1/4"), std::string::npos);

  if (running_on_windows()) {
    const auto profile = environment_value("USERPROFILE");
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(HISTORY_FILE(), *profile / ".fenwyrd_history.json");
  }
  ASSERT_TRUE(fs::is_regular_file(HISTORY_FILE()));
  const History history = load_history(HISTORY_FILE());
  // The key is the text as typed, so the same folder with and without the separator at its end
  // makes two different records.
  EXPECT_TRUE(history.contains(typed.toStdString())) << history.dump();
  EXPECT_FALSE(history.contains(directory.toStdString()));
}

// Every name with its file, link count, time and bytes.
std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type, std::string>> tree_state(
    const fs::path& root) {
  // Directories get a count of 0 and no bytes but keep their time, because a file made or removed
  // in one usually changes that time, even if nothing is left of it.
  std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type, std::string>> state;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    state[entry.path().string()] = {entry.is_regular_file() ? link_count(entry.path()) : 0,
                                    fs::last_write_time(entry.path()),
                                    entry.is_regular_file() ? read_file(entry.path()) : ""};
  return state;
}

TEST_F(StartProcessingTest, PreviewAsksNoWarningChangesNothingAndItsReportCanBeSaved) {
  TempFolder saved("saved-report");
  const fs::path report_file = saved.path() / "report.json";
  app.set_target_directory(directory);
  app.show_duplicate_details_box->setChecked(true);
  app.preview_box->setChecked(true);
  // Compared whole after the preview, so a changed name, link count, time or byte in the tree
  // shows.
  const auto before = tree_state(tree.path());
  // One answer, for the save question, is enough when no warning is asked.
  script.answers = {true};
  script.chosen_save_path = QString::fromStdString(report_file.string());
  script.choose_report = true;

  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));

  EXPECT_EQ(tree_state(tree.path()), before);
  EXPECT_FALSE(load_history(HISTORY_FILE()).contains(directory.toStdString())) << "a preview is not recorded";
  EXPECT_TRUE(log_text().contains(QStringLiteral("\n    -> 預覽：將取代為硬連結。\n")));
  // Three files hold the same bytes, yet one duplicate is counted: the .txt is not joined with the
  // two .jpg files. The 3000 bytes to be saved show as 0.00 MB.
  EXPECT_TRUE(log_text().contains(
      QStringLiteral("\n預覽完成：可處理 1 個重複檔案。\n預估可節省 0.00 MB 的磁碟空間。\n")));
  ASSERT_EQ(script.shown.size(), 4u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("儲存日誌"));
  EXPECT_EQ(script.shown[1].kind, "choose_save_file");
  EXPECT_TRUE(script.report_offered);
  EXPECT_EQ(script.shown[2], (ShownDialog{"information", QStringLiteral("成功"),
                                          QStringLiteral("報告已成功儲存至:\n") + script.chosen_save_path}));
  EXPECT_EQ(script.shown[3].title, QStringLiteral("完成"));

  const std::string line_end(testing::line_end());
  const auto with_line_ends = [&](std::string text) {
    // The search goes on behind the inserted line end. With \r\n, searching again from the same
    // place would find the \n just put in and never finish: in a\nb the match is at 1, and the
    // next search begins at 3.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += line_end.size())
      text.replace(at, 1, line_end);
    return text;
  };
  // The report saved is the preview's plan, and the window holds its text no longer.
  EXPECT_TRUE(app.kept_report().empty());
  // The plan is dereferenced below, so the test stops here if there is none.
  ASSERT_TRUE(app.last_plan);
  EXPECT_EQ(read_file(report_file), with_line_ends(run_plan_text(*app.last_plan)));
  const auto report = nlohmann::json::parse(read_file(report_file));
  EXPECT_TRUE(report["options"]["preview"].get<bool>());
  ASSERT_EQ(report["groups"].size(), 1u);
  EXPECT_EQ(report["groups"][0]["duplicates"][0]["outcome"], "would_link");

  // The real run afterwards warns, links the listed copy and saves its log as text.
  app.preview_box->setChecked(false);
  // The preview's list holds the closing dialog, so the wait below would end at once if it were
  // kept.
  script.shown.clear();
  script.answers = {true, true};
  script.chosen_save_path = QString::fromStdString((saved.path() / "log.txt").string());
  script.choose_report = false;
  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));
  // The warning comes first, without a rerun question, since the preview left no record of the
  // folder.
  EXPECT_EQ(script.shown[0], WARNING);
  const std::string listed = report["groups"][0]["duplicates"][0]["path"];
  // The paths come from the preview's report, so this ties the real run to what was foretold: the
  // listed copy and the kept file are now one file.
  EXPECT_TRUE(fs::equivalent(path_from_text(listed), path_from_text(report["groups"][0]["kept"])));
  EXPECT_EQ(read_file(saved.path() / "log.txt"),
            with_line_ends((log_text() + QLatin1Char('\n')).toStdString()));
}

// The chosen method reaches the run: shared blocks get their own warning and never a link,
// whether the temporary folder's file system shares them or says it cannot; auto keeps the
// warning of links, since some files may become links.
TEST_F(StartProcessingTest, TheReplacementMethodChoosesTheWarningAndReachesTheRun) {
  app.set_target_directory(directory);
  app.show_duplicate_details_box->setChecked(true);
  app.clone_method_button->setChecked(true);
  EXPECT_EQ(app.replace_method_var(), ReplaceMethod::clone);
  TempFolder saved("saved-report");
  const fs::path report_file = saved.path() / "report.json";
  script.answers = {true, true};  // Yes to the warning and to saving, as the report
  script.chosen_save_path = QString::fromStdString(report_file.string());
  script.choose_report = true;
  QTest::mouseClick(app.run_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));
  ASSERT_FALSE(script.shown.empty());
  EXPECT_EQ(script.shown[0], CLONE_WARNING);
  EXPECT_FALSE(any_link_made());
  EXPECT_TRUE(log_text().contains(QStringLiteral("\n    -> 成功共用資料區塊 (已驗證)。\n")) ||
              log_text().contains(QStringLiteral("\n    -> 此檔案系統不支援共用資料區塊，未變更。\n")))
      << log_text().toStdString();
  // The report names the chosen method, whichever way the file system answered.
  EXPECT_EQ(nlohmann::json::parse(read_file(report_file))["options"]["method"], "clone");

  app.auto_method_button->setChecked(true);
  EXPECT_EQ(app.replace_method_var(), ReplaceMethod::automatic);
  script.shown.clear();
  // Yes to the rerun question, which the run just finished now brings, and No to the warning.
  script.answers = {true, false};
  QTest::mouseClick(app.run_button, Qt::LeftButton);
  // Both questions are asked while the click is handled, so no wait comes before this; the entries
  // are read by index below.
  ASSERT_GE(script.shown.size(), 2u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("重複執行確認"));
  EXPECT_EQ(script.shown[1], WARNING);
  EXPECT_FALSE(app.run_active()) << "No to the warning starts nothing";
  EXPECT_FALSE(any_link_made());
}

TEST_F(StartProcessingTest, RetryQuestionFromTheWorkerIsAnsweredOnTheUiThread) {
  for (const bool answer : {true, false}) {
    script.shown.clear();
    script.answers = {answer};
    std::atomic<bool> done = false;
    // Begins as the opposite of the answer, so the check passes by what the call returned.
    bool retry = !answer;
    std::thread worker([&] {
      // Blocks the worker until the question has been answered on the UI thread.
      retry = app.confirm_retry("寫入失敗", "無法寫入檔案");
      done = true;
    });
    // This thread has to run the event loop, since the worker waits for it to show the question;
    // joining straight away would leave both waiting.
    const bool answered = QTest::qWaitFor([&] { return done.load(); }, 60000);
    // Joined ahead of the ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the program. The join also makes the plain bool retry ready to be read here.
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(retry, answer);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0],
              (ShownDialog{"retry_cancel", QStringLiteral("寫入失敗"), QStringLiteral("無法寫入檔案")}));
    EXPECT_TRUE(script.shown[0].on_ui_thread);
  }
}

// What the worker holds must not dangle once the window is gone; a question left unshown
// is answered Cancel instead of waiting for ever.
TEST(DetachedWorkerReporter, DropsCallsAndAnswersCancelOnceTheWindowIsGone) {
  QMainWindow root;
  auto app = std::make_unique<FenwyrdApp>(&root);
  DetachableReporter reporter(*app);
  // Posted but not shown, as no event loop runs between here and the end of the app object.
  std::future<bool> pending = app->post_retry_question("title", "message");
  // Detached while the app still exists, because the reporter was built on a reference to it.
  reporter.detach();
  app.reset();

  // The question went with the window, so its waiting answer turns out as Cancel, which is false.
  EXPECT_FALSE(awaited_retry_answer(std::move(pending)));
  EXPECT_FALSE(reporter.confirm_retry("title", "message"));
  reporter.log("line");
  reporter.log_progress("progress");
  reporter.update_progress(1, 2);
  reporter.run_finished();
  // Delivers what may still be queued, so a call left over for the destroyed app would come to
  // light here.
  QApplication::processEvents();
}

}  // namespace
}  // namespace fenwyrd::testing
