// The Stop button: enabled only while a worker runs, its question defaulting to No, and a Yes
// that stops the run in order in each step, with whole groups and a journal that ends in order.
#include <future>
#include <set>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "scan/journal/run_journal.hpp"
#include "scan/step_names.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// With three copies in each of 60 groups a full run has 120 duplicates to replace, so a hold at
// the eighth one comes while plenty of work is left.
constexpr int GROUPS = 60;
constexpr int COPIES = 3;
const std::string DUPLICATE_LINE = "  - [處理] ";
// Compared through ShownDialog's operator==, which leaves on_ui_thread out, so that field can keep
// its default here.
const ShownDialog STOP_QUESTION{
    "yes_no_default_no", QStringLiteral("停止執行"),
    QStringLiteral(
        "要在目前的檔案處理完後停止執行嗎？\n已完成的取代會保留，可以使用「還原先前的執行」還原。")};

// The window whose worker waits in log at one line until the test lets it go on: what the
// test does meanwhile comes exactly there in the run.
class HeldApp : public FenwyrdApp {
 public:
  HeldApp(QMainWindow* root, std::string at_line, int at_duplicate)
      : FenwyrdApp(root), at_line_(std::move(at_line)), at_duplicate_(at_duplicate) {}

  // The base class gets the message first, so the line that triggers the hold has already been
  // passed on when the worker stops here.
  void log(const std::string& message) override {
    FenwyrdApp::log(message);
    // The UI thread must never reach the wait below, because it is the one that sets released.
    // held_ limits the hold to one: a promise throws on a second set_value or get_future.
    if (QThread::currentThread() == thread() || held_) return;
    // An empty at_line_ or a zero at_duplicate_ switches its half off. The increment stands last
    // in its chain, so only matching lines count: with at_duplicate_ 8, seven pass and the eighth
    // holds.
    if ((!at_line_.empty() && message == at_line_) ||
        (at_duplicate_ > 0 && message.starts_with(DUPLICATE_LINE) && ++duplicates_ == at_duplicate_)) {
      held_ = true;
      // Signalled before the wait, since the test sets released only after it has seen reached.
      reached.set_value();
      released.get_future().wait();
    }
  }

  std::promise<void> reached;
  std::promise<void> released;

 private:
  const std::string at_line_;
  const int at_duplicate_;
  int duplicates_ = 0;  // worker thread only
  bool held_ = false;
};

struct StopCase {
  const char* name;
  std::string at_line;
  int at_duplicate;
  bool answer;  // to the stop question
};

// Each case uses one trigger, a header line or a duplicate count, and leaves the other off.
const StopCase CASES[] = {
    {"step 1", std::string(COLLECT_FILES_STEP.header_line), 0, true},
    {"step 2", std::string(SIZE_GROUPS_STEP.header_line), 0, true},
    {"step 3", std::string(DIGEST_GROUPS_STEP.header_line), 0, true},
    {"step 4", "", 8, true},
    {"No goes on", std::string(SIZE_GROUPS_STEP.header_line), 0, false},
};

// How many groups are one file now; a group partly linked fails the test.
std::size_t replaced_groups(const fs::path& tree) {
  std::size_t replaced = 0;
  for (int group = 0; group < GROUPS; ++group) {
    std::set<std::uint64_t> files;
    for (int copy = 0; copy < COPIES; ++copy)
      files.insert(
          link_status(tree / ("g" + std::to_string(group) + "-" + std::to_string(copy) + ".jpg")).file_id);
    // One distinct id means the whole group is linked and three mean it is untouched. Two would
    // mean a stop in mid-group, which is reported while the loop goes on to the other groups.
    if (files.size() == 1)
      ++replaced;
    else
      EXPECT_EQ(files.size(), static_cast<std::size_t>(COPIES)) << "group " << group << " half replaced";
  }
  return replaced;
}

TEST(StopButton, StopsInEachStepOnYesAndGoesOnOnNo) {
  for (const StopCase& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFolder tree("stop-button");
    // Both arguments of seeded_content depend on the group alone, so copies match within a group
    // and no two groups share the same pair.
    for (int group = 0; group < GROUPS; ++group)
      for (int copy = 0; copy < COPIES; ++copy)
        tree.write("g" + std::to_string(group) + "-" + std::to_string(copy) + ".jpg",
                   seeded_content(900 + static_cast<std::size_t>(group), static_cast<std::uint32_t>(group)));
    // Journals of earlier cases may still be in the default folder, so the checks below compare
    // against this count and not against zero.
    const std::size_t journals_before = list_journals(default_journal_folder()).size();

    QMainWindow root;
    HeldApp app(&root, c.at_line, c.at_duplicate);
    DialogScript script;
    script.install(app);
    root.show();
    QApplication::setActiveWindow(&root);
    app.set_target_directory(QString::fromStdString(tree.path().string()));
    for (QCheckBox* box : app.category_boxes) box->setChecked(true);
    app.show_duplicate_details_box->setChecked(true);
    EXPECT_FALSE(app.stop_button->isEnabled()) << "nothing to stop";
    EXPECT_EQ(app.stop_button->text(), QStringLiteral("停止"));
    // The warning, the stop question, then No to saving the log.
    script.answers = {true, c.answer, false};

    app.run_button->setFocus();
    QTest::keyClick(app.run_button, Qt::Key_Space);
    EXPECT_TRUE(app.stop_button->isEnabled());
    // The run was started with the Space key; if focus moved to Stop, another press would land
    // there.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(app.log_area)) << "not on Stop";
    std::future<void> reached = app.reached.get_future();
    // Polling with a zero timeout inside qWaitFor keeps the event loop running, so the window goes
    // on handling events while the worker gets to its line.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000));
    // The worker is held, so the question is asked and answered at a known point of the run.
    QTest::mouseClick(app.stop_button, Qt::LeftButton);
    EXPECT_EQ(app.stop_button->isEnabled(), !c.answer) << "asked once";
    // Released only after the answer, so that the worker resumes with the request already made.
    app.released.set_value();

    const QString end_title = c.answer ? QStringLiteral("已停止") : QStringLiteral("完成");
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown_title(end_title); }, 120000));
    EXPECT_FALSE(app.stop_button->isEnabled());
    // The four are the warning, the stop question, the question about saving the log and the
    // closing message.
    ASSERT_EQ(script.shown.size(), 4u);
    EXPECT_EQ(script.shown[1], STOP_QUESTION);
    EXPECT_EQ(script.shown[3], (ShownDialog{"information", end_title,
                                            c.answer ? QStringLiteral("執行已依要求停止。")
                                                     : QStringLiteral("所有操作已完成。")}));
    const QString log = app.log_area->toPlainText();
    EXPECT_EQ(log.contains(QStringLiteral("使用者已停止執行。")), c.answer);

    const std::size_t replaced = replaced_groups(tree.path());
    const auto journals = list_journals(default_journal_folder());
    if (!c.answer) {
      EXPECT_EQ(replaced, static_cast<std::size_t>(GROUPS));
    } else if (c.at_duplicate == 0) {
      // The first three steps are held at their header lines, before any file is replaced.
      EXPECT_EQ(replaced, 0u);
      EXPECT_EQ(journals.size(), journals_before) << "nothing to undo";
    } else {
      // Each whole group accounts for COPIES - 1 = 2 duplicates, so the eighth line implies at
      // least 8 / 2 = 4 finished groups. More are accepted.
      EXPECT_GE(replaced, static_cast<std::size_t>(c.at_duplicate / (COPIES - 1)));
      ASSERT_EQ(journals.size(), journals_before + 1);
      EXPECT_TRUE(journals.back().ended_in_order);
      EXPECT_TRUE(journals.back().stopped);
    }
  }
}

}  // namespace
}  // namespace fenwyrd::testing
