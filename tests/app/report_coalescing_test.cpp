/*
 * Checks that reports made faster than the window can draw are merged without changing what the
 * user ends up seeing. Lists of calls are played into a fresh window in three ways, and the final
 * view and the view at each question are compared with fixed expectations. Further tests let a
 * worker thread outrun the UI thread and look at the size of the backlog, the number of posted
 * drains and the order of the actions at the end of a run. Widgets are read on the UI thread,
 * while workers just make report calls. The last test uses the pending report alone, without a
 * window.
 */
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QEvent>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "tests/app/window_fixture.hpp"

namespace fenwyrd::testing {
namespace {

// The marker counts only while a progress line is shown: -1 otherwise.
struct ViewState {
  // The whole log as plain text, including the progress line if one is shown.
  QString text;
  bool progress_line_started = false;
  // Offset in characters at which the progress line begins. With the text "a\np2" it is 2, after
  // "a" and the line break.
  int progress_line_start = -1;
  // A window that has had no bar call stands at 0 of 100, which is what the cases without one
  // expect.
  int bar_maximum = 0;
  int bar_value = 0;
  bool operator==(const ViewState&) const = default;
};

// Found by the test library when a comparison fails. The flood case has well over a million
// characters of text, so a long text is cut to its first and last 80 with a mark between.
void PrintTo(const ViewState& state, std::ostream* out) {
  const QString shown = state.text.size() > 200
                            ? state.text.left(80) + QStringLiteral(" ... ") + state.text.right(80)
                            : state.text;
  *out << "\"" << shown.toStdString() << "\" (" << state.text.size() << " characters), progress line "
       << state.progress_line_started << " at " << state.progress_line_start << ", bar " << state.bar_value
       << "/" << state.bar_maximum;
}

// Masks the start marker when no progress line is shown, so that a value left from an earlier line
// can't make two equal views differ.
ViewState view_state(const FenwyrdApp& app) {
  return {app.log_area->toPlainText(), app.progress_line_started,
          app.progress_line_started ? app.progress_line_start : -1, app.progress->maximum(),
          app.progress->value()};
}

enum class Kind { line, progress, bar, question };

// One report call as data, so that the same list can be replayed under each delivery. The two
// numbers matter just for a bar call, and the text for the other kinds.
struct Call {
  Kind kind;
  std::string text;
  std::uint64_t value = 0;
  std::uint64_t maximum = 0;
};

Call line(std::string text) { return {Kind::line, std::move(text)}; }
Call progress(std::string text) { return {Kind::progress, std::move(text)}; }
Call bar(std::uint64_t value, std::uint64_t maximum) { return {Kind::bar, {}, value, maximum}; }
// The text serves as the title of the retry question; the message is fixed in make_call.
Call question() { return {Kind::question, "寫入失敗"}; }

// How the calls reach the window: each applied before the next is made (one posted action per
// call, the reference), all made before the UI thread runs anything, or made by a worker thread
// while the UI thread runs its event loop.
enum class Delivery { one_by_one, one_batch, from_worker };

// The switch has no default, so a compiler can warn when a delivery is added without a name.
const char* delivery_name(Delivery delivery) {
  switch (delivery) {
    case Delivery::one_by_one:
      return "one by one";
    case Delivery::one_batch:
      return "in one batch";
    case Delivery::from_worker:
      return "from a worker";
  }
  return "";
}

// What one replay showed: the view after the last drain, and the views at the questions in the
// order they were asked.
struct Outcome {
  ViewState final_state;
  std::vector<ViewState> at_questions;
};

// Runs what is posted until nothing is pending: a long drain goes on in later turns.
void drain(const FenwyrdApp& app) {
  do QCoreApplication::sendPostedEvents();
  while (!app.pending_report().empty());
  // An empty report doesn't prove an empty event queue, so one more round runs what may still be
  // posted.
  QCoreApplication::sendPostedEvents();
}

// Turns the data back into a call on the app. The question differs by thread: on the UI thread it
// has to be posted, since waiting there for an answer would block the thread that must give it.
void make_call(FenwyrdApp& app, const Call& call, bool on_worker) {
  switch (call.kind) {
    case Kind::line:
      app.log(call.text);
      break;
    case Kind::progress:
      app.log_progress(call.text);
      break;
    case Kind::bar:
      app.update_progress(call.value, call.maximum);
      break;
    case Kind::question:
      if (on_worker)
        app.confirm_retry(call.text, "無法寫入檔案");
      else
        app.post_retry_question(call.text, "無法寫入檔案");
      break;
  }
}

// Plays the calls into a window of its own, so nothing carries over between deliveries. Must run
// on the UI thread, as it creates widgets and drives the event loop.
Outcome run_calls(const std::vector<Call>& calls, Delivery delivery) {
  QMainWindow root;
  FenwyrdApp app(&root);
  root.show();
  Outcome outcome;
  // Records the view at the moment of asking, then answers with retry. Calls made after the
  // question must not show yet, and those made before it must.
  app.dialogs.ask_retry_cancel = [&](QWidget*, const QString&, const QString&) {
    outcome.at_questions.push_back(view_state(app));
    return true;
  };
  if (delivery == Delivery::from_worker) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      for (const Call& call : calls) make_call(app, call, true);
      done = true;
    });
    // Waiting runs the event loop, which is what shows the worker's calls. Both conditions are
    // needed: the worker can be done while its last calls are still pending.
    const bool finished =
        QTest::qWaitFor([&] { return done.load() && app.pending_report().empty(); }, 120000);
    worker.join();
    EXPECT_TRUE(finished) << "the worker's calls were all shown";
  } else {
    for (const Call& call : calls) {
      make_call(app, call, false);
      // This is the sole difference between the two deliveries on the UI thread: a batch is first
      // drained after the loop.
      if (delivery == Delivery::one_by_one) drain(app);
    }
  }
  drain(app);
  outcome.final_state = view_state(app);
  return outcome;
}

// Lines over several slices and beyond the point where a reporter waits, each with a bar
// position and a progress text, a question in the middle.
std::vector<Call> flood(int count, ViewState& at_question, ViewState& final_state) {
  // Builds the calls together with the views they should lead to. With a count of 20000 the
  // question follows index 9999, when the bar stands at 10000 of 20000. A count below 2 gives no
  // question and leaves at_question as it was.
  std::vector<Call> calls;
  const std::string padding(80, '.');
  QString text;
  for (int index = 0; index < count; ++index) {
    const std::string progress_text =
        "正在計算雜湊值: " + std::to_string(index + 1) + "/" + std::to_string(count);
    calls.push_back(bar(index + 1, count));
    calls.push_back(line("第 " + std::to_string(index) + " 行 " + padding));
    calls.push_back(progress(progress_text));
    // Collects just the lines, because the next line removes the progress text before it. A
    // progress text therefore starts at the length of this string.
    text += QString::fromStdString("第 " + std::to_string(index) + " 行 " + padding + "\n");
    if (index + 1 == count / 2) {
      calls.push_back(question());
      at_question = {text + QString::fromStdString(progress_text), true, static_cast<int>(text.size()), count,
                     index + 1};
    }
    if (index + 1 == count)
      final_state = {text + QString::fromStdString(progress_text), true, static_cast<int>(text.size()), count,
                     count};
  }
  return calls;
}

// The expected views are written out by hand or built by flood, so the one-by-one delivery is
// itself tested and doesn't merely serve as the measure for the others.
TEST(ReportCoalescing, EveryDeliveryEndsAsOneActionPerCallWouldWithTheSameViewAtEachQuestion) {
  struct Case {
    std::string name;
    std::vector<Call> calls;
    ViewState final_state;
    std::vector<ViewState> at_questions;
  };
  // Far longer than the other messages, to reach the path where a single line exceeds a slice.
  const std::string long_line(100000, 'x');
  // Each message decoded on its own, as one posted action per call would.
  const QString long_lines = QString::fromStdString(long_line + "\n") + QString::fromStdString("\xE4\xB8") +
                             QStringLiteral("\nok\n");
  // For example, "ends on the latest" leaves "a\np2": p2 replaces p1, the progress line starts at
  // 2 and the bar stands at 2 of 3. Where a line comes last, the progress text is gone and the
  // marker is -1. The broken bytes would decode differently if they were joined to their
  // neighbours.
  std::vector<Case> cases = {
      {"superseded progress texts, then a line",
       {line("第一行"), progress("雜湊 1/3"), progress("雜湊 2/3"), progress("雜湊 3/3"), line("第二行")},
       {QStringLiteral("第一行\n第二行\n"), false, -1, 100, 0},
       {}},
      {"ends on the latest progress text and bar position",
       {line("a"), progress("p1"), bar(1, 3), progress("p2"), bar(2, 3)},
       {QStringLiteral("a\np2"), true, 2, 3, 2},
       {}},
      {"progress before any line",
       {progress("p1"), line("line")},
       {QStringLiteral("line\n"), false, -1, 100, 0},
       {}},
      {"a question sees the progress line that the next line removes",
       {line("a"), progress("p1"), question(), line("b")},
       {QStringLiteral("a\nb\n"), false, -1, 100, 0},
       {{QStringLiteral("a\np1"), true, 2, 100, 0}}},
      {"a question first, then progress texts",
       {question(), progress("p1"), progress("p2")},
       {QStringLiteral("p2"), true, 0, 100, 0},
       {{QString(), false, -1, 100, 0}}},
      {"two questions with progress and bar positions between",
       {line("a"), bar(1, 4), question(), progress("p1"), bar(2, 4), question(), progress("p2"), bar(3, 4)},
       {QStringLiteral("a\np2"), true, 2, 4, 3},
       {{QStringLiteral("a\n"), false, -1, 4, 1}, {QStringLiteral("a\np1"), true, 2, 4, 2}}},
      {"a line longer than a slice, bytes that are not UTF-8",
       {line(long_line), line("\xE4\xB8"), line("ok"), progress("\xFF")},
       {long_lines + QString::fromStdString("\xFF"), true, static_cast<int>(long_lines.size()), 100, 0},
       {}},
  };
  // Starts with one blank view for the one question; flood fills it in place.
  Case big{"a flood of lines, progress texts and bar positions", {}, {}, {ViewState{}}};
  big.calls = flood(20000, big.at_questions[0], big.final_state);
  cases.push_back(std::move(big));

  for (const Case& c : cases) {
    // Eight cases in three deliveries make 24 windows.
    for (const Delivery delivery : {Delivery::one_by_one, Delivery::one_batch, Delivery::from_worker}) {
      const Outcome outcome = run_calls(c.calls, delivery);
      EXPECT_EQ(outcome.final_state, c.final_state) << c.name << ", " << delivery_name(delivery);
      EXPECT_EQ(outcome.at_questions, c.at_questions) << c.name << ", " << delivery_name(delivery);
    }
  }
}

// Counts the posted calls that reach the window.
class PostedCallCounter : public QObject {
 public:
  // Queued calls arrive as MetaCall events. Returning false passes the event on, so that counting
  // doesn't stop the drain.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
  int count = 0;
};

using ReportBacklogTest = WindowTest;

// The UI thread sits in join while about two million calls are made, so nothing can be drained. If
// bar positions or progress texts made the worker wait for room, the join would never return.
TEST_F(ReportBacklogTest, AMillionProgressCallsWhileTheUiThreadIsBusyLeaveOnePostedDrain) {
  constexpr std::uint64_t CANDIDATES = 1'000'000;
  std::thread worker([this] {
    app.log("步驟 3/4: 計算潛在重複檔案的雜湊值...");
    for (std::uint64_t index = 1; index <= CANDIDATES; ++index) {
      app.update_progress(index, CANDIDATES);
      app.log_progress("正在計算雜湊值: " + std::to_string(index) + "/" + std::to_string(CANDIDATES));
    }
  });
  worker.join();

  // What remains is one line, one progress text and one bar position, so the limit doesn't depend
  // on the number of candidates.
  EXPECT_LT(app.pending_report().bytes(), 8u * 1024) << "superseded calls are not kept";
  PostedCallCounter counter;
  // Installed after the worker has ended and before any event is sent, so the count covers the
  // whole run.
  app.installEventFilter(&counter);
  QCoreApplication::sendPostedEvents();
  app.removeEventFilter(&counter);
  EXPECT_EQ(counter.count, 1) << "one drain in the event queue for the whole run";
  EXPECT_TRUE(app.pending_report().empty());
  EXPECT_EQ(log_text(),
            QStringLiteral("步驟 3/4: 計算潛在重複檔案的雜湊值...\n正在計算雜湊值: 1000000/1000000"));
  EXPECT_EQ(app.progress->maximum(), static_cast<int>(CANDIDATES));
  EXPECT_EQ(app.progress->value(), static_cast<int>(CANDIDATES));
}

// Lines can't replace each other as progress texts do, so the backlog has to be bounded by making
// the worker wait.
TEST_F(ReportBacklogTest, AWorkerOutrunningTheViewWaitsWithTheBacklogBoundedAndEveryLineArrives) {
  constexpr int LINES = 100000;
  const std::string padding(100, '-');
  std::atomic<int> logged = 0;
  std::thread worker([&] {
    for (int index = 0; index < LINES; ++index) {
      app.log(std::to_string(index) + padding);
      ++logged;
    }
  });
  // The UI thread runs nothing until the worker stops for room or, wrongly, finishes.
  while (app.pending_report().waiting_reporters() == 0 && logged.load() < LINES) std::this_thread::yield();

  EXPECT_EQ(app.pending_report().waiting_reporters(), 1);
  EXPECT_LT(logged.load(), LINES);
  // The limit may be passed by a little, here by at most 16 KiB.
  EXPECT_LE(app.pending_report().bytes(), PendingReport::LINE_LIMIT_BYTES + 16 * 1024);

  // Now the event loop runs, drains make room and the worker goes on. The counter rises after a
  // log call returns, so the last lines may still be pending when it reaches the total.
  const bool finished =
      QTest::qWaitFor([&] { return logged.load() == LINES && app.pending_report().empty(); }, 120000);
  worker.join();
  ASSERT_TRUE(finished);
  QString expected;
  for (int index = 0; index < LINES; ++index)
    expected += QString::fromStdString(std::to_string(index) + padding + "\n");
  // Comparing the whole text finds a line that is lost, doubled or out of place.
  EXPECT_EQ(log_text(), expected);
}

// The boxes at the end of a run travel the same way as the lines. If they overtook the backlog,
// the user would be offered a log that is still incomplete.
TEST_F(ReportBacklogTest, EndOfRunActionsComeAfterEveryLineOfTheRun) {
  constexpr int LINES = 30000;
  const std::string padding(60, '=');
  QString expected;
  for (int index = 0; index < LINES; ++index)
    expected += QString::fromStdString(std::to_string(index) + padding + "\n");
  std::vector<ViewState> at_end_actions;
  app.dialogs.ask_yes_no = [&](QWidget*, const QString& title, const QString&) {
    EXPECT_EQ(title, QStringLiteral("儲存日誌"));
    // Saves the view as the box opens, before any later drain could complete it; false declines to
    // save.
    at_end_actions.push_back(view_state(app));
    return false;
  };
  app.dialogs.show_information = [&](QWidget*, const QString& title, const QString&) {
    EXPECT_EQ(title, QStringLiteral("完成"));
    at_end_actions.push_back(view_state(app));
  };
  // Puts the button in the state it has during a run, so that the last check proves the end of the
  // run enabled it again.
  app.run_button->setEnabled(false);

  std::thread worker([&] {
    for (int index = 0; index < LINES; ++index) {
      app.update_progress(index + 1, LINES);
      app.log_progress("正在計算雜湊值: " + std::to_string(index + 1));
      app.log(std::to_string(index) + padding);
    }
    app.run_finished();
  });
  const bool ended = QTest::qWaitFor([&] { return at_end_actions.size() == 2; }, 120000);
  worker.join();
  ASSERT_TRUE(ended);

  // Each round ends with a line, so no progress text is left, and the bar has reached its maximum.
  const ViewState complete{expected, false, -1, LINES, LINES};
  EXPECT_EQ(at_end_actions[0], complete) << "offering to save the log";
  EXPECT_EQ(at_end_actions[1], complete) << "the completion box";
  EXPECT_TRUE(app.run_button->isEnabled());
}

TEST(PendingReport, ClosingReleasesAWaitingReporterAndDropsLaterCalls) {
  PendingReport report;
  // True tells the caller to post a drain. Further calls return false while that one is
  // outstanding, which is how a flood of calls leads to a single event.
  EXPECT_TRUE(report.add_line("first")) << "the first call asks for a drain";
  EXPECT_FALSE(report.set_progress_text("p")) << "one is already posted";
  std::atomic<bool> released = false;
  std::thread reporter([&] {
    const std::string text(1000, 'a');
    // Beyond the limit whatever the bookkeeping around the lines takes.
    while (report.add_line(text), report.bytes() <= PendingReport::LINE_LIMIT_BYTES + 64 * 1024) {
    }
    // Adding a line doesn't wait by itself; this is the call that blocks. Nobody drains here, so
    // closing is the one thing that can release it.
    report.wait_for_room();
    released = true;
  });
  while (report.waiting_reporters() == 0 && !released.load()) std::this_thread::yield();
  EXPECT_FALSE(released.load());
  // Taken while the reporter is blocked, so the size can't change under the reading.
  const std::size_t held = report.bytes();

  report.close();
  reporter.join();
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(report.add_line("after"));
  // Neither late call may ask for a drain, and the unchanged size below shows that nothing was
  // stored.
  EXPECT_FALSE(report.add_action([] { ADD_FAILURE() << "an action kept after closing"; }));
  EXPECT_EQ(report.bytes(), held);
}

}  // namespace
}  // namespace fenwyrd::testing
