#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "app/detachable_reporter.hpp"
#include "app/fenwyrd_app.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/process_files.hpp"
#include "scan/scan_options.hpp"
#include "scan/start_checks.hpp"
#include "scan/walk/file_categories.hpp"

namespace fenwyrd {

namespace {

constexpr const char* UNFINISHED_RUN_TEXT = "上一次執行未依序結束，可以使用「還原先前的執行」將它還原。";

}  // namespace

StartPrompts FenwyrdApp::start_prompts() {
  return {
      [this](const std::string& title, const std::string& text) {
        dialogs.show_error(root, QString::fromStdString(title), QString::fromStdString(text));
      },
      [this](const std::string& title, const std::string& text) {
        return dialogs.ask_yes_no(root, QString::fromStdString(title), QString::fromStdString(text));
      },
  };
}

void FenwyrdApp::start_processing() {
  const StartPrompts prompts = start_prompts();
  const RunChoices choices{
      .directory = target_directory().toStdString(),
      .categories = category_vars(),
      .compare_dates = compare_dates_var(),
      .show_hash_p = show_hash_progress_var(),
      .show_dup_d = show_duplicate_details_var(),
      .preview = preview_var(),
      .keep_report = true,
      .method = replace_method_var(),
      .exclude = exclude_options_of(exclude_choices),
  };
  ScanOptions flags = scan_options_from(choices);
  flags.unfinished_run_text = UNFINISHED_RUN_TEXT;
  flags.keep_rules = review_rules.keep;
  std::optional<ScanOptions> options = check_start(choices.directory, choices.categories, flags, prompts);
  if (!options) return;

  _start_worker([options = std::move(*options)](RunReporter& reporter) { process_files(options, reporter); });
}

bool FenwyrdApp::start_apply(std::shared_ptr<const RunPlan> plan) {
  if (run_active_) return false;
  // The plan's own options, but the window's details and journal, as a run started here.
  RunChoices choices;
  choices.show_dup_d = show_duplicate_details_var();
  choices.keep_report = true;
  ScanOptions flags = scan_options_from(choices);
  flags.compare_dates = plan->options.compare_dates;
  flags.show_hash_p = plan->options.show_hash_p;
  flags.keep_rules = plan->options.keep_rules;
  // The plan's files were chosen by its preview: no rule is read again.
  flags.exclude.read_rule_files = false;
  flags.unfinished_run_text = UNFINISHED_RUN_TEXT;
  std::optional<ScanOptions> options =
      check_start(plan->options.directory, std::vector<bool>(FILE_CATEGORIES.size(), true), std::move(flags),
                  start_prompts());
  if (!options) return false;
  options->extensions = plan->options.extensions;
  _start_worker([plan = std::move(plan), options = std::move(*options)](RunReporter& reporter) {
    apply_plan(*plan, options, reporter);
  });
  return true;
}

void FenwyrdApp::_start_worker(WorkerTask work) {
  // Start first: its focus moves on to the log view, not to Stop, which is still disabled.
  run_button->setEnabled(false);
  stop_button->setEnabled(true);
  _clear_log();
  // The report kept is the last run's: after an undo there is none to save.
  kept_report_.clear();
  // The previous worker has made its last call already; only its return is left to wait for.
  if (worker_.joinable()) worker_.join();
  worker_reporter_->stop.clear();
  stop_requested_ = false;
  run_active_ = true;
  const auto run = [work = std::move(work), reporter = worker_reporter_] { work(*reporter); };
  try {
    worker_ = std::thread(run);
  } catch (const std::system_error&) {
    // The system refuses a thread: the work still happens, on this one, the window waiting meanwhile.
    run();
  }
}

void FenwyrdApp::ask_to_stop() {
  if (!run_active_ || stop_requested_) return;
  // Stopping by a stray key is worse than going on: No is the default.
  if (!dialogs.ask_yes_no_default_no(
          root, QStringLiteral("停止執行"),
          QStringLiteral(
              "要在目前的檔案處理完後停止執行嗎？\n已完成的取代會保留，可以使用「還原先前的執行」還原。")))
    return;
  // The run may have ended while the question was open.
  if (!run_active_) return;
  stop_requested_ = true;
  worker_reporter_->stop.request();
  stop_button->setEnabled(false);
}

std::future<bool> FenwyrdApp::post_retry_question(const std::string& title, const std::string& message) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  // Behind what was reported before it, so the question comes with the log as it stood.
  _report(report_.add_action(
      [this, answer, title = QString::fromStdString(title), text = QString::fromStdString(message)] {
        answer->set_value(dialogs.ask_retry_cancel(root, title, text));
      }));
  return future;
}

bool FenwyrdApp::confirm_retry(const std::string& title, const std::string& message) {
  // Asked on the UI thread itself, waiting for a posted action would never end.
  if (QThread::currentThread() == thread())
    return dialogs.ask_retry_cancel(root, QString::fromStdString(title), QString::fromStdString(message));
  return awaited_retry_answer(post_retry_question(title, message));
}

void FenwyrdApp::keep_report(const std::string& report_text) {
  // Shared, not copied: a report of a large tree is large.
  _report(report_.add_action(
      [this, text = std::make_shared<const std::string>(report_text)] { kept_report_ = *text; }));
}

// A preview that found nothing leaves nothing to review, not an older preview's groups.
void FenwyrdApp::keep_plan(std::shared_ptr<RunPlan> plan) {
  if (plan->report.groups.empty()) plan.reset();
  _report(report_.add_action([this, plan = std::move(plan)] {
    ended_preview_plan_ = plan;
    last_plan = plan;
  }));
}

// The timers start once every line of the run is in the view.
void FenwyrdApp::run_finished() {
  _report(report_.add_action([this] {
    run_active_ = false;
    stop_button->setEnabled(false);
    end_boxes_open_ = 2;
    QTimer::singleShot(0, this, [this] { run_button->setEnabled(true); });
    QTimer::singleShot(100, this, [this] {
      ask_and_save_log_file();
      _end_box_closed();
    });
    QTimer::singleShot(200, this, [this, stopped = stop_requested_] {
      if (stopped)
        dialogs.show_information(root, QStringLiteral("已停止"), QStringLiteral("執行已依要求停止。"));
      else
        dialogs.show_information(root, QStringLiteral("完成"), QStringLiteral("所有操作已完成。"));
      _end_box_closed();
    });
  }));
}

// A preview that found groups goes on to its review once both end-of-run boxes are closed,
// whichever closes last.
void FenwyrdApp::_end_box_closed() {
  if (--end_boxes_open_ > 0) return;
  const bool review = ended_preview_plan_ && ended_preview_plan_ == last_plan && !run_active_;
  ended_preview_plan_.reset();
  if (review) show_review_window();
}

}  // namespace fenwyrd
