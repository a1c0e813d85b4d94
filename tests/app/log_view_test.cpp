/*
 * Drives the window's log area, progress bar and save dialogs through FenwyrdApp's own calls and
 * checks what the widgets and the saved files then hold. The log and progress calls post their
 * work, so a test makes its calls, runs apply_posted and then looks at the widgets. The save tests
 * first fill script with the answers and the chosen path, then call ask_and_save_log_file and read
 * the boxes from script.shown in the order they came up.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QProgressBar>
#include <QRegularExpression>

#include "base/time_text.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

using LogViewTest = WindowTest;

struct LogCall {
  bool progress_line;
  std::string message;
};

TEST_F(LogViewTest, ProgressLineIsRewrittenInPlaceAndRemovedByTheNextLine) {
  struct Case {
    const char* name;
    std::vector<LogCall> calls;
    // The whole text of the log area. It ends in a line feed when the last call was a line, and
    // without one while a progress text still shows, as with "p3".
    QString expected;
  };
  const Case cases[] = {
      {"line, three progress updates, line",
       {{false, "第一行"}, {true, "雜湊 1/3"}, {true, "雜湊 2/3"}, {true, "雜湊 3/3"}, {false, "第二行"}},
       QStringLiteral("第一行\n第二行\n")},
      {"line and three progress updates",
       {{false, "第一行"}, {true, "p1"}, {true, "p2"}, {true, "p3"}},
       QStringLiteral("第一行\np3")},
      {"progress before any line", {{true, "p1"}, {false, "line"}}, QStringLiteral("line\n")},
      {"two progress lines between lines",
       {{false, "a"}, {true, "p1"}, {false, "b"}, {true, "p2"}, {false, "c"}},
       QStringLiteral("a\nb\nc\n")},
  };
  // All calls in one batch of posted actions, and each call applied before the next is made.
  for (const bool apply_each : {false, true}) {
    // Each case gets its own window, since the whole text is compared and lines of an earlier case
    // would still be in the log.
    for (const Case& c : cases) {
      QMainWindow fresh_root;
      FenwyrdApp fresh(&fresh_root);
      for (const LogCall& call : c.calls) {
        call.progress_line ? fresh.log_progress(call.message) : fresh.log(call.message);
        if (apply_each) apply_posted();
      }
      apply_posted();
      EXPECT_EQ(fresh.log_area->toPlainText(), c.expected)
          << c.name << (apply_each ? ", applied one by one" : "");
      // The flag tells whether the last line is a progress text still to be replaced: true after
      // "p3", false after "第二行".
      EXPECT_EQ(fresh.progress_line_started, c.calls.back().progress_line) << c.name;
    }
  }
}

TEST_F(LogViewTest, BetweenCallsTheViewShowsOnlyTheLatestProgressText) {
  app.log("first");
  app.log_progress("hashing a.jpg");
  apply_posted();
  EXPECT_EQ(log_text(), QStringLiteral("first\nhashing a.jpg")) << "a progress line never gains a line feed";
  // Where the progress text begins, in characters: "first" and its line feed make 6. It is still 6
  // after the second progress call, which shows that the old text was replaced and not pushed
  // along.
  EXPECT_EQ(app.progress_line_start, QStringLiteral("first\n").size());

  app.log_progress("hashing b.jpg");
  apply_posted();
  EXPECT_EQ(log_text(), QStringLiteral("first\nhashing b.jpg"));
  EXPECT_EQ(app.progress_line_start, QStringLiteral("first\n").size());

  app.log("second");
  apply_posted();
  EXPECT_EQ(log_text(), QStringLiteral("first\nsecond\n")) << "the next line starts on a fresh line";
  EXPECT_FALSE(app.progress_line_started);
}

TEST_F(LogViewTest, CallsFromAWorkerThreadArriveInPostingOrder) {
  constexpr int LINES = 2000;
  std::thread worker([this] {
    for (int index = 0; index < LINES; ++index) {
      app.update_progress(static_cast<std::uint64_t>(index + 1), LINES);
      app.log_progress("progress " + std::to_string(index));
      app.log("line " + std::to_string(index));
    }
  });
  // Joining first means that the 6000 calls of the loop have been made before this thread applies
  // them, so a lost or reordered line would show in the final text.
  worker.join();
  apply_posted();

  QString expected;
  for (int index = 0; index < LINES; ++index) expected += QStringLiteral("line %1\n").arg(index);
  EXPECT_EQ(log_text(), expected);
  EXPECT_EQ(app.progress->maximum(), LINES);
  EXPECT_EQ(app.progress->value(), LINES);
}

TEST_F(LogViewTest, ProgressBarTakesMaximumThenValue) {
  struct Case {
    std::uint64_t value, maximum;
    // The filled share of the bar. It is compared as a fraction because QProgressBar holds int
    // values: 2^40 of 2^41 has to be scaled to fit and must still come out as a half.
    double fraction;
  };
  const Case cases[] = {
      {3, 10, 0.3},
      {10, 10, 1.0},
      {0, 0, 0.0},
      {std::uint64_t{1} << 40, std::uint64_t{1} << 41, 0.5},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1.0},
  };
  // The cases share one bar, so 0 of 0 also has to bring it back from the full state that 10 of 10
  // left.
  for (const Case& c : cases) {
    app.update_progress(c.value, c.maximum);
    apply_posted();
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation. The check also
    // guards the division below, so it has to be an ASSERT.
    ASSERT_GT(app.progress->maximum(), 0) << "a determinate bar, never a busy indicator";
    EXPECT_NEAR(static_cast<double>(app.progress->value()) / app.progress->maximum(), c.fraction, 1e-6)
        << c.value << " of " << c.maximum;
  }
}

TEST_F(LogViewTest, SavedLogHasOneLineEndMoreThanItHasLines) {
  TempFolder folder("log");
  const QString path = QString::fromStdString((folder.path() / "run log.txt").string());
  // The old content is 39 bytes, longer than the new log's 13 (17 on Windows), so a save that
  // wrote over the start without cutting the file would leave a tail behind.
  folder.write("run log.txt", "an older file that is replaced entirely");
  app.log("一");
  app.log("二");
  app.log("三");
  apply_posted();
  script.answers = {true};
  // As Qt's chooser returns it: forward slashes on Windows too; the boxes show native ones.
  script.chosen_save_path = QDir::fromNativeSeparators(path);

  app.ask_and_save_log_file();

  // The three lines each end in a line feed in the log area, and the save adds one more line end
  // after them. On Windows each of the four is a carriage return and a line feed.
  EXPECT_EQ(read_file(folder.path() / "run log.txt"),
            running_on_windows() ? "一\r\n二\r\n三\r\n\r\n" : "一\n二\n三\n\n");
  ASSERT_EQ(script.shown.size(), 3u);
  EXPECT_EQ(script.shown[0], (ShownDialog{"yes_no", QStringLiteral("儲存日誌"),
                                          QStringLiteral("您是否要將本次的執行日誌儲存為檔案？")}));
  EXPECT_EQ(script.shown[1].kind, "choose_save_file");
  EXPECT_EQ(script.shown[2], (ShownDialog{"information", QStringLiteral("成功"),
                                          QStringLiteral("日誌已成功儲存至:\n") + path}));
}

// The chooser's second type saves the kept report, and the box says a report was saved.
TEST_F(LogViewTest, TheSuccessBoxNamesWhatWasSavedTheLogOrTheReport) {
  struct Case {
    bool report;
    std::string saved;
    QString box_text;
  };
  const std::string report_text = "{\"groups\": []}";
  const std::string log_text = running_on_windows() ? "line\r\n\r\n" : "line\n\n";
  const std::vector<Case> cases = {
      {false, log_text, QStringLiteral("日誌已成功儲存至:\n")},
      {true, report_text, QStringLiteral("報告已成功儲存至:\n")},
  };
  TempFolder folder("log");
  app.log("line");
  for (const auto& [report, saved, box_text] : cases) {
    // Kept anew in each round, since the save flow drops the report at its end, whether the log or
    // the report itself was saved.
    app.keep_report(report_text);
    apply_posted();
    ASSERT_EQ(app.kept_report(), report_text);
    const std::filesystem::path file = folder.path() / (report ? "run.json" : "run.txt");
    const QString path = QString::fromStdString(file.string());
    script.shown.clear();
    script.answers = {true};
    script.chosen_save_path = QDir::fromNativeSeparators(path);
    script.choose_report = report;
    app.ask_and_save_log_file();
    EXPECT_TRUE(script.report_offered);
    EXPECT_EQ(read_file(file), saved) << report;
    ASSERT_EQ(script.shown.size(), 3u) << report;
    EXPECT_EQ(script.shown[2], (ShownDialog{"information", QStringLiteral("成功"), box_text + path}));
    EXPECT_TRUE(app.kept_report().empty()) << "the report is offered once";
  }
}

TEST_F(LogViewTest, NoSaveOnNoOrCancelAndAnErrorBoxWhenTheFileCannotBeWritten) {
  TempFolder folder("log");
  app.log("line");
  apply_posted();

  // The flow is question, chooser, write, and each of the three rounds stops one stage later:
  // after one box, after two, then after the error box as the third.
  script.answers = {false};
  app.ask_and_save_log_file();
  ASSERT_EQ(script.shown.size(), 1u) << "No stops before the chooser";

  script.shown.clear();
  script.answers = {true};
  script.chosen_save_path.clear();
  app.ask_and_save_log_file();
  ASSERT_EQ(script.shown.size(), 2u) << "a cancelled chooser ends it";
  EXPECT_EQ(script.shown[1].kind, "choose_save_file");

  script.shown.clear();
  script.answers = {true};
  // The parent folder doesn't exist, so the file can't be created. The last check makes sure that
  // the save didn't make the folder itself to get there.
  const QString unreachable = QString::fromStdString((folder.path() / "missing folder" / "log.txt").string());
  script.chosen_save_path = unreachable;
  app.ask_and_save_log_file();
  ASSERT_EQ(script.shown.size(), 3u);
  EXPECT_EQ(script.shown[2].kind, "error");
  EXPECT_EQ(script.shown[2].title, QStringLiteral("錯誤"));
  EXPECT_TRUE(script.shown[2].text.startsWith(QStringLiteral("儲存日誌失敗: ")))
      << script.shown[2].text.toStdString();
  EXPECT_TRUE(script.shown[2].text.contains(unreachable)) << "the message names the path";
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing folder"));
}

TEST_F(LogViewTest, DefaultFileNameCarriesTheFolderNameAndTheTime) {
  struct Case {
    QString entry;
    QString folder_name;
  };
  // The last component of the entry is used, trailing separators ignored, without the characters
  // that Windows forbids in file names, whatever the system: "a:b?c" becomes "abc". An empty entry
  // gives "untitled", while a root has no last component and gives an empty name.
  std::vector<Case> cases = {
      {QString(), QStringLiteral("untitled")},
      {QStringLiteral("/srv/photos/"), QStringLiteral("photos")},
      {QStringLiteral("/srv/photos//"), QStringLiteral("photos")},
      {QStringLiteral("/srv/a:b?c"), QStringLiteral("abc")},
      {QStringLiteral("/srv/x/<舊|照片>*\"2024\""), QStringLiteral("舊照片2024")},
      {QStringLiteral("/srv/相片 Été"), QStringLiteral("相片 Été")},
      {QStringLiteral("/"), QString()},
  };
  if (running_on_windows())
    cases.insert(cases.end(), {
                                  {QStringLiteral("C:\\Users\\相片\\"), QStringLiteral("相片")},
                                  {QStringLiteral("C:/Users/相片"), QStringLiteral("相片")},
                                  {QStringLiteral("R:\\"), QString()},
                              });
  for (const Case& c : cases) {
    app.set_target_directory(c.entry);
    script.shown.clear();
    script.answers = {true};
    script.chosen_save_path.clear();
    // The clock is read on both sides of the call, so the time in the name must lie between the
    // two. The stamps are digits of a fixed width and are compared as text.
    const QString before = QString::fromStdString(file_name_timestamp_text(WallClock::now()));
    app.ask_and_save_log_file();
    const QString after = QString::fromStdString(file_name_timestamp_text(WallClock::now()));

    ASSERT_EQ(script.shown.size(), 2u);
    const QString name = script.shown[1].text;
    // The first group takes what lies between "log_" and the underscore before the stamp. For a
    // root the name starts with "log__" and the group matches as empty.
    const QRegularExpression pattern(QStringLiteral("^log_(.*)_(\\d{8}_\\d{6})\\.txt$"));
    const auto match = pattern.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    EXPECT_EQ(match.captured(1), c.folder_name) << c.entry.toStdString();
    EXPECT_GE(match.captured(2), before);
    EXPECT_LE(match.captured(2), after);
  }
}

// Step 3's estimate shows in the bar's text from a thread of the run, and goes with the step;
// the log never holds it.
TEST_F(LogViewTest, TimeLeftShowsInTheBarAndNeverInTheLog) {
  app.log("步驟 3");
  std::thread worker([this] {
    app.update_progress(40, 100);
    app.update_time_left(std::chrono::seconds(200));
  });
  worker.join();
  apply_posted();
  EXPECT_TRUE(app.progress->isTextVisible());
  EXPECT_EQ(app.progress->text(), QStringLiteral("剩餘約 3 分 20 秒"));
  app.update_time_left(std::chrono::seconds(44));
  apply_posted();
  EXPECT_EQ(app.progress->text(), QStringLiteral("剩餘約 45 秒"));
  // No estimate hides the text but must leave the bar itself where the worker put it, at 40.
  app.update_time_left(std::nullopt);
  apply_posted();
  EXPECT_FALSE(app.progress->isTextVisible());
  EXPECT_EQ(app.progress->value(), 40);
  EXPECT_EQ(log_text(), QStringLiteral("步驟 3\n"));
}

}  // namespace
}  // namespace fenwyrd::testing
