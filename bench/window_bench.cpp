// How the window keeps up with a run: its RunReporter driven from a worker thread with the calls a
// run over N candidates makes with the hashing progress option (every file a candidate: one
// update_progress per file in step 2, one update_progress and one log_progress per file in step 3),
// with --details also the duplicate-group lines of step 4 (N/2 groups of two).
//
//   window_bench [--candidates N] [--details]
//   window_bench --review [--groups N]
//
// Measures, on the real window drawing off screen:
//   latency   from the worker's last call until the view and the bar show the final state
//   stall     the longest stretch the UI thread was busy at once: the largest gap between the
//             ticks of a 1 ms timer, from the first call until the final state is shown; and the
//             longest single event it handled
//   backlog   the most memory the pending calls held, sampled by both threads, and the growth of
//             the process's peak resident memory over the run (which includes the view's text)
// and checks that the view ends with exactly the logged lines.
//
// With --review, the review window over a preview's plan of N groups of three files (100,000 by
// default): the plan's text read back as the worker does at the preview's end, the window opened
// until its tree has painted, a rule change until the tree has painted again, the tree scrolled
// page by page from top to bottom (the longest page), each sortable column's order both ways and
// each key of a filter typed and taken back until the tree has painted (the longest of each), and
// the resident memory the window holds against the plan's JSON size.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeView>

#include "app/detachable_reporter.hpp"
#include "app/fenwyrd_app.hpp"
#include "app/review/plan_model.hpp"
#include "app/review/review_window.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/run_reporter.hpp"
#include "scan/step_names.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == field) {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

std::string count_text(std::uint64_t count, std::uint64_t total) {
  return std::to_string(count) + "/" + std::to_string(total);
}

// The calls of one run, in the engine's order and with its texts; the times are fixed.
void report_run(fenwyrd::RunReporter& reporter, std::uint64_t candidates, bool details) {
  const std::uint64_t files = candidates;
  reporter.log("任務開始時間: 2024-01-02 03:04:05");
  reporter.log("處理資料夾: /data/照片\n");
  reporter.log(std::string(fenwyrd::COLLECT_FILES_STEP.header_line));
  reporter.log("找到 " + std::to_string(files) + " 個符合條件的檔案。");
  reporter.log("步驟 1 完成於 03:04:35，耗時 0:00:30");
  reporter.log(std::string(fenwyrd::SIZE_GROUPS_STEP.header_line));
  for (std::uint64_t index = 0; index < files; ++index) reporter.update_progress(index + 1, files);
  reporter.log("初步篩選完成。發現 " + std::to_string(candidates) + " 個潛在重複檔案。");
  reporter.log("步驟 2 完成於 03:04:40，耗時 0:00:05");
  reporter.log(std::string(fenwyrd::DIGEST_GROUPS_STEP.header_line));
  reporter.update_progress(0, candidates);
  const std::string suffix = "/" + std::to_string(candidates);
  for (std::uint64_t processed = 1; processed <= candidates; ++processed) {
    reporter.update_progress(processed, candidates);
    reporter.log_progress("正在計算雜湊值: " + std::to_string(processed) + suffix);
  }
  reporter.log("雜湊值計算完成: " + count_text(candidates, candidates));
  reporter.log("步驟 3 完成於 03:10:40，耗時 0:06:00");
  reporter.log(std::string(fenwyrd::REPLACE_DUPLICATES_STEP.header_line));
  if (details) {
    for (std::uint64_t group = 0; group < candidates / 2; ++group) {
      const std::string folder = "/data/照片/" + std::to_string(2000 + group % 25) + "/";
      reporter.log("\n找到一組重複檔案 (共 2 個):");
      reporter.log("  - [保留] " + folder + "IMG_" + std::to_string(2 * group) + ".jpg");
      reporter.log("  - [處理] " + folder + "備份/IMG_" + std::to_string(2 * group) + " (1).jpg");
      reporter.log("    -> 成功取代為硬連結 (已驗證)。");
    }
  }
  reporter.log("步驟 4 完成於 03:12:40，耗時 0:02:00");
  reporter.log("\n--- 任務完成: 照片 ---");
  reporter.log("總共處理了 " + std::to_string(candidates / 2) + " 個驗證成功的重複檔案。");
  reporter.log("預估節省了 1234.56 MB 的磁碟空間。");
  reporter.log("任務結束時間: 2024-01-02 03:12:40");
  reporter.log("總執行時間: 0:08:35");
}

// What the view must end with: the lines, each with its line feed.
class ExpectedText : public fenwyrd::RunReporter {
 public:
  void log(const std::string& message) override {
    text += message;
    text += '\n';
  }
  void log_progress(const std::string&) override {}
  void update_progress(std::uint64_t, std::uint64_t) override {}
  bool confirm_retry(const std::string&, const std::string&) override { return false; }
  void run_finished() override {}
  std::string text;
};

class EventCounter : public QObject {
 public:
  explicit EventCounter(QEvent::Type type) : type_(type) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }
  long count = 0;

 private:
  QEvent::Type type_;
};

// Passes every call on and, every 1024 calls, notes how much the pending calls hold.
class SamplingReporter : public fenwyrd::RunReporter {
 public:
  SamplingReporter(fenwyrd::RunReporter& next, const fenwyrd::FenwyrdApp& app, std::atomic<std::size_t>& max)
      : next_(next), app_(app), max_(max) {}
  void log(const std::string& message) override {
    next_.log(message);
    sample();
  }
  void log_progress(const std::string& message) override {
    next_.log_progress(message);
    sample();
  }
  void update_progress(std::uint64_t value, std::uint64_t maximum) override {
    next_.update_progress(value, maximum);
    sample();
  }
  void update_time_left(std::optional<std::chrono::seconds> left) override { next_.update_time_left(left); }
  bool confirm_retry(const std::string& title, const std::string& message) override {
    return next_.confirm_retry(title, message);
  }
  void run_finished() override {
    next_.run_finished();
    ++calls;
  }
  std::uint64_t calls = 0;

 private:
  void sample() {
    if (++calls % 1024 != 0) return;
    const std::size_t bytes = app_.pending_report().bytes();
    if (bytes > max_.load()) max_ = bytes;
  }
  fenwyrd::RunReporter& next_;
  const fenwyrd::FenwyrdApp& app_;
  std::atomic<std::size_t>& max_;
};

// Times every event the UI thread delivers at the outermost level: the longest is the longest
// stretch in which nothing else, input included, could be handled.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    const Clock::time_point start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double spent = milliseconds(Clock::now() - start);
    --depth_;
    if (measuring && spent > longest_event_ms) {
      longest_event_ms = spent;
      longest_event_type = event->type();
    }
    return handled;
  }
  bool measuring = false;
  double longest_event_ms = 0;
  QEvent::Type longest_event_type = QEvent::None;

 private:
  int depth_ = 0;
};

struct Arguments {
  std::uint64_t candidates = 1'000'000;
  bool details = false;
  bool review = false;
  std::uint64_t groups = 100'000;
};

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--candidates") == 0 && index + 1 < argc)
      arguments.candidates = std::strtoull(argv[++index], nullptr, 10);
    else if (std::strcmp(argv[index], "--details") == 0)
      arguments.details = true;
    else if (std::strcmp(argv[index], "--review") == 0)
      arguments.review = true;
    else if (std::strcmp(argv[index], "--groups") == 0 && index + 1 < argc)
      arguments.groups = std::strtoull(argv[++index], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: window_bench [--candidates N] [--details] | --review [--groups N]\n");
      std::exit(2);
    }
  }
  return arguments;
}

// A preview's plan as the engine writes it: groups of three files in year folders, a backup and
// an old copy, each file with its own identity, owner and times.
std::shared_ptr<fenwyrd::RunPlan> preview_plan(std::uint64_t groups) {
  auto shared = std::make_shared<fenwyrd::RunPlan>();
  fenwyrd::RunPlan& plan = *shared;
  plan.options.directory = "/data/照片";
  plan.options.extensions = {".jpg"};
  plan.report.start_time = "2026-12-19 10:00:00";
  plan.report.end_time = "2026-12-19 10:05:00";
  plan.report.groups.reserve(groups);
  std::uint64_t file_id = 1000;
  const auto status = [&](std::uint64_t size, std::int64_t seconds) {
    fenwyrd::FileStatus file;
    file.size = size;
    file.identity = {2049, ++file_id};
    file.modified_seconds = seconds;
    file.modified_nanoseconds = static_cast<std::uint32_t>(file_id * 7919 % 1'000'000'000);
    file.changed_stamp = static_cast<std::uint64_t>(seconds) * 1'000'000'000;
    file.owner = (std::uint64_t{1000} << 32) | 1000;
    file.permissions = 0644;
    file.access_known = true;
    file.link_count = 1;
    return file;
  };
  for (std::uint64_t group = 0; group < groups; ++group) {
    const std::string year = std::to_string(2000 + group % 25);
    const std::string name = "IMG_" + std::to_string(group) + ".jpg";
    const std::uint64_t size = 100'000 + group;
    const auto seconds = static_cast<std::int64_t>(1'600'000'000 + group * 60);
    fenwyrd::ReportedGroup entry;
    entry.digest = std::string(64, "0123456789abcdef"[group % 16]);
    entry.size = size;
    entry.kept = "/data/照片/" + year + "/" + name;
    entry.kept_status = status(size, seconds + 20);
    entry.duplicates.push_back(
        {"/data/照片/備份/" + year + "/" + name, "would_link", "", status(size, seconds), true});
    entry.duplicates.push_back({"/data/照片/舊/" + year + "/IMG_" + std::to_string(group) + " (1).jpg",
                                "would_link", "", status(size, seconds + 10), true});
    plan.report.groups.push_back(std::move(entry));
  }
  plan.report.processed = 2 * groups;
  return shared;
}

// Bytes the allocator has handed out and not taken back: what the objects hold, whatever the
// allocator keeps in reserve. Large blocks (a plan's text, long arrays) are mapped apart from
// the heap's arenas and counted on their own.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Shows every change the tree has to draw, as a user would see it.
double painted_ms(QTreeView& tree, const std::function<void()>& change) {
  const Clock::time_point start = Clock::now();
  change();
  QApplication::processEvents();
  tree.viewport()->repaint();
  return milliseconds(Clock::now() - start);
}

int review_bench(int argc, char** argv, const Arguments& arguments) {
  QApplication application(argc, argv);
  QMainWindow root;
  fenwyrd::FenwyrdApp app(&root);
  root.show();
  QApplication::processEvents();
  // As a preview in the window ends: the engine hands its plan over, and writes its text for the
  // log export to offer.
  const std::size_t heap_start = heap_in_use();
  std::shared_ptr<fenwyrd::RunPlan> plan = preview_plan(arguments.groups);
  const std::size_t plan_bytes = heap_in_use() - heap_start;
  Clock::time_point start = Clock::now();
  auto text = std::make_shared<std::string>(fenwyrd::run_plan_text(*plan));
  const double written_ms = milliseconds(Clock::now() - start);

  // What "開啟計畫..." does on the pool with a saved plan.
  start = Clock::now();
  const bool read_back = fenwyrd::read_run_plan(*text).plan.has_value();
  const double read_ms = milliseconds(Clock::now() - start);
  if (!read_back) {
    std::fprintf(stderr, "the plan's text was refused\n");
    return 1;
  }

  // The window keeps the report's text for the end-of-run question to save the log, and lets it
  // go once that is answered: the review opens after it.
  const std::size_t heap_before_report = heap_in_use();
  app.keep_report(*text);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  const std::size_t report_bytes = heap_in_use() - heap_before_report;
  app.dialogs.ask_yes_no = [](QWidget*, const QString&, const QString&) { return false; };
  app.ask_and_save_log_file();
  // Signed: what else the answer let go may leave less than before the report came.
  const double report_mib_after =
      (static_cast<double>(heap_in_use()) - static_cast<double>(heap_before_report)) / 1048576.0;

  const std::size_t heap_before_window = heap_in_use();
  start = Clock::now();
  app.last_plan = std::move(plan);
  app.show_review_window();
  auto* window = root.findChild<fenwyrd::ReviewWindow*>();
  QApplication::processEvents();
  window->tree->viewport()->repaint();
  const double open_ms = milliseconds(Clock::now() - start);
  const std::size_t window_bytes = heap_in_use() - heap_before_window;

  double rule_ms[4] = {};
  for (int rule : {1, 2, 3, 0})
    rule_ms[rule] = painted_ms(*window->tree, [&] { window->keep_rule_box->setCurrentIndex(rule); });

  // A preferred folder: every path made absolute and normalised to be compared with it.
  const double prefer_ms = painted_ms(*window->tree, [&] {
    window->model()->apply_rules({fenwyrd::KeepRule::first, {"/data/照片/備份"}}, 0);
  });
  const double second_prefer_ms = painted_ms(*window->tree, [&] {
    window->model()->apply_rules({fenwyrd::KeepRule::oldest, {"/data/照片/舊", "/data/照片/備份"}}, 0);
  });
  const std::size_t window_bytes_with_paths = heap_in_use() - heap_before_window;

  // A page at a time from the top to the bottom, collapsed, then through the first expanded groups.
  QScrollBar* bar = window->tree->verticalScrollBar();
  double longest_page_ms = 0;
  int pages = 0;
  const int page = std::max(1, bar->pageStep());
  for (int value = 0; value <= bar->maximum(); value += std::max(page, bar->maximum() / 400), ++pages)
    longest_page_ms = std::max(longest_page_ms, painted_ms(*window->tree, [&] { bar->setValue(value); }));
  const double expand_ms = painted_ms(*window->tree, [&] {
    for (int group = 0; group < 2000; ++group) window->tree->expand(window->model()->index(group, 0));
  });
  double longest_expanded_page_ms = 0;
  for (int value = 0; value <= 4 * 2000; value += page)
    longest_expanded_page_ms =
        std::max(longest_expanded_page_ms, painted_ms(*window->tree, [&] { bar->setValue(value); }));

  // Each column's order both ways, painted, as a click on its header gives it: the longest of them.
  double longest_sort_ms = 0;
  int longest_sort_column = 0;
  for (int column : {fenwyrd::PlanModel::file_column, fenwyrd::PlanModel::folder_column,
                     fenwyrd::PlanModel::size_column, fenwyrd::PlanModel::outcome_column})
    for (int turn = 0; turn < 2; ++turn) {
      const double ms = painted_ms(*window->tree, [&] { window->sort_by_column(column); });
      if (ms > longest_sort_ms) longest_sort_column = column;
      longest_sort_ms = std::max(longest_sort_ms, ms);
    }
  // A name typed a key at a time, then taken back a key at a time (each key widens again: every
  // group looked at), then a text no path holds.
  double longest_key_ms = 0;
  int keys = 0;
  const auto key = [&](const std::function<void()>& change) {
    longest_key_ms = std::max(longest_key_ms, painted_ms(*window->tree, change));
    ++keys;
  };
  const QString typed = QStringLiteral("備份/2017/IMG_4242");
  for (const QChar character : typed) key([&] { window->filter_box->insert(QString(character)); });
  const std::size_t shown_at_most = window->model()->shown_count();
  const QString filtered_totals = window->totals_text();
  for (qsizetype at = 0; at < typed.size(); ++at) key([&] { window->filter_box->backspace(); });
  for (const QChar character : QStringLiteral("zq"))
    key([&] { window->filter_box->insert(QString(character)); });
  const std::size_t window_bytes_sorted = heap_in_use() - heap_before_window;
  for (int turn = 0; turn < 2; ++turn) key([&] { window->filter_box->backspace(); });
  const long rss_peak_kb = status_kb("VmHWM:");

  const double json_mib = static_cast<double>(text->size()) / 1048576.0;
  const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  std::printf("plan                     %llu groups, %llu files, JSON %.1f MiB\n",
              static_cast<unsigned long long>(arguments.groups),
              static_cast<unsigned long long>(3 * arguments.groups), json_mib);
  std::printf("text written, read back  %.0f ms, %.0f ms (the preview's report; opening a saved plan)\n",
              written_ms, read_ms);
  std::printf("window open and painted  %.0f ms after the plan is handed over\n", open_ms);
  std::printf(
      "rule change and repaint  oldest %.0f ms, newest %.0f ms, shortest path %.0f ms, scan order %.0f ms\n",
      rule_ms[1], rule_ms[2], rule_ms[3], rule_ms[0]);
  std::printf("heap with preferred paths %.1f MiB for model and window: %.2f x the JSON with the plan\n",
              static_cast<double>(window_bytes_with_paths) / 1048576.0,
              static_cast<double>(plan_bytes + window_bytes_with_paths) / static_cast<double>(text->size()));
  std::printf("preferred folders        %.0f ms the first time (the paths normalised), %.0f ms the next\n",
              prefer_ms, second_prefer_ms);
  std::printf(
      "scrolling, longest page  %.1f ms over %d pages collapsed; %.1f ms with 2,000 groups expanded "
      "(%.0f ms to expand them)\n",
      longest_page_ms, pages, longest_expanded_page_ms, expand_ms);
  std::printf("heap held                plan %.1f MiB, model and window %.1f MiB: %.2f x the JSON\n",
              mib(plan_bytes), mib(window_bytes), mib(plan_bytes + window_bytes) / json_mib);
  std::printf(
      "report's text            %.1f MiB more until the question to save the log is answered, "
      "%.1f MiB after\n",
      mib(report_bytes), report_mib_after);
  std::printf("sort, longest            %.0f ms (column %d, each of four columns both ways, painted)\n",
              longest_sort_ms, longest_sort_column);
  std::printf(
      "filter key, longest      %.0f ms over %d keys (\"%s\" typed and taken back; last %zu shown: %s)\n",
      longest_key_ms, keys, typed.toStdString().c_str(), shown_at_most,
      filtered_totals.toStdString().c_str());
  std::printf("heap sorted and filtered %.2f x the JSON with the plan\n",
              static_cast<double>(plan_bytes + window_bytes_sorted) / static_cast<double>(text->size()));
  std::printf("peak resident            %.1f MiB (writing and reading the text included)\n",
              static_cast<double>(rss_peak_kb) / 1024);
  std::printf("selected                 %s\n", window->totals_text().toStdString().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (arguments.review) return review_bench(argc, argv, arguments);
  TimedApplication application(argc, argv);

  ExpectedText expected;
  report_run(expected, arguments.candidates, arguments.details);
  const int expected_blocks =
      static_cast<int>(std::count(expected.text.begin(), expected.text.end(), '\n')) + 1;

  QMainWindow root;
  fenwyrd::FenwyrdApp app(&root);
  app.dialogs.ask_yes_no = [](QWidget*, const QString&, const QString&) { return false; };
  app.dialogs.show_information = [](QWidget*, const QString&, const QString&) {};
  root.show();
  QApplication::processEvents();
  EventCounter drains(QEvent::MetaCall);
  app.installEventFilter(&drains);
  EventCounter paints(QEvent::Paint);
  app.log_area->viewport()->installEventFilter(&paints);

  const long rss_before_kb = status_kb("VmRSS:");
  std::atomic<std::size_t> worker_backlog_max = 0;
  std::atomic<bool> worker_done = false;
  Clock::time_point first_call;
  Clock::time_point last_call;

  // The worker holds what a run holds: the detachable reporter in front of the window.
  fenwyrd::DetachableReporter reporter(app);
  SamplingReporter sampling(reporter, app, worker_backlog_max);

  // The UI thread's heartbeat: gaps between ticks are stretches it spent busy elsewhere.
  QElapsedTimer since_start;
  double largest_gap_ms = 0;
  double ui_backlog_max = 0;
  Clock::time_point previous_tick;
  Clock::time_point final_shown;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(1);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    largest_gap_ms = std::max(largest_gap_ms, milliseconds(now - previous_tick));
    previous_tick = now;
    ui_backlog_max = std::max(ui_backlog_max, static_cast<double>(app.pending_report().bytes()));
    const auto maximum = static_cast<int>(arguments.candidates);
    if (worker_done.load() && app.pending_report().empty() && app.progress->maximum() == maximum &&
        app.progress->value() == maximum && app.log_area->document()->blockCount() == expected_blocks) {
      final_shown = now;
      application.measuring = false;
      heartbeat.stop();
      QApplication::quit();
    }
  });

  std::thread worker;
  QTimer::singleShot(0, [&] {
    previous_tick = Clock::now();
    application.measuring = true;
    heartbeat.start();
    worker = std::thread([&] {
      first_call = Clock::now();
      report_run(sampling, arguments.candidates, arguments.details);
      sampling.run_finished();
      last_call = Clock::now();
      worker_done = true;
    });
  });
  QApplication::exec();
  worker.join();
  const long rss_peak_kb = status_kb("VmHWM:");
  const long rss_after_kb = status_kb("VmRSS:");

  const bool text_right = app.log_area->toPlainText().toStdString() == expected.text;
  const std::uint64_t calls = sampling.calls;
  std::printf("candidates               %llu%s\n", static_cast<unsigned long long>(arguments.candidates),
              arguments.details ? " with duplicate details" : "");
  std::printf("reporting calls          %llu in %.0f ms (%.0f ns each, waits for room included)\n",
              static_cast<unsigned long long>(calls), milliseconds(last_call - first_call),
              milliseconds(last_call - first_call) * 1e6 / static_cast<double>(calls));
  std::printf("final state shown after  %.1f ms\n", milliseconds(final_shown - last_call));
  std::printf("longest UI stretch       %.1f ms\n", largest_gap_ms);
  std::printf("longest single event      %.1f ms (event type %d)\n", application.longest_event_ms,
              static_cast<int>(application.longest_event_type));
  std::printf("pending calls, most      %.1f KiB (worker samples), %.1f KiB (UI samples)\n",
              static_cast<double>(worker_backlog_max.load()) / 1024, ui_backlog_max / 1024);
  std::printf("peak RSS growth          %.1f MiB (RSS %.1f -> %.1f MiB, peak %.1f MiB)\n",
              static_cast<double>(rss_peak_kb - rss_before_kb) / 1024,
              static_cast<double>(rss_before_kb) / 1024, static_cast<double>(rss_after_kb) / 1024,
              static_cast<double>(rss_peak_kb) / 1024);
  std::printf("drains run / view paints %ld / %ld\n", drains.count, paints.count);
  std::printf("view text                %s (%d lines)\n", text_right ? "as logged" : "DIFFERENT",
              expected_blocks - 1);
  reporter.detach();
  return text_right ? 0 : 1;
}
