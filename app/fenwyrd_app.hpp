#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/dialogs.hpp"
#include "app/exclude_dialog.hpp"
#include "app/pending_report.hpp"
#include "app/review/review_window.hpp"
#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"
#include "scan/start_checks.hpp"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStyle;

namespace fenwyrd {

class DetachableReporter;

// The window: its widgets, the state bound to them, and the run's front end.
// Lives on the UI thread; the worker reaches it only through RunReporter.
class FenwyrdApp : public QObject, public RunReporter {
 public:
  explicit FenwyrdApp(QMainWindow* root);
  ~FenwyrdApp() override;
  FenwyrdApp(const FenwyrdApp&) = delete;
  FenwyrdApp& operator=(const FenwyrdApp&) = delete;

  const QString APP_VERSION;
  const QString APP_AUTHOR;
  const QString APP_DESCRIPTION;

  // Window-bound state, read on the UI thread only; the widgets hold the values.
  QString target_directory() const;
  void set_target_directory(const QString& text);
  // One entry per category, in FILE_CATEGORIES definition order.
  std::vector<bool> category_vars() const;
  bool compare_dates_var() const;
  bool show_hash_progress_var() const;
  bool show_duplicate_details_var() const;
  bool preview_var() const;
  ReplaceMethod replace_method_var() const;
  // True while the view shows a transient progress line.
  bool progress_line_started = false;
  // Character position of the transient progress line's first character in the view.
  int progress_line_start = 0;

  void select_directory();
  void start_processing();
  void ask_and_save_log_file();
  void create_menu();
  void show_about_dialog();
  // The runs that can be undone, in a modal list; the chosen one is undone on a worker.
  void show_undo_dialog();
  void start_undo(const std::filesystem::path& journal_file);
  // The Stop button: asks, and on Yes has the active run, apply, undo or split stop in order at
  // its next file or group.
  void ask_to_stop();
  // The last preview's groups in the review window; nothing when no preview found any.
  void show_review_window();
  // The same checks and questions as the Start button for the plan's folder, then the plan
  // carried out on a worker as a run. False when a check refused or a question was answered No.
  bool start_apply(std::shared_ptr<const RunPlan> plan);
  // The review window's rules, held for every later run until the program ends.
  ReviewRules review_rules;
  // The exclusion dialog; what it holds is kept for every later run until the program ends.
  void show_exclude_dialog();
  ExcludeChoices exclude_choices;
  // The plan the last preview made, or the one the review window opened last.
  std::shared_ptr<RunPlan> last_plan;

  // Any thread. A reporting thread that outruns the view waits in log until it catches up.
  void log(const std::string& message) override;
  void log_progress(const std::string& message) override;
  void update_progress(std::uint64_t value, std::uint64_t maximum) override;
  void update_time_left(std::optional<std::chrono::seconds> left) override;
  // Worker thread: waits for the answer given on the UI thread.
  bool confirm_retry(const std::string& title, const std::string& message) override;
  void run_finished() override;
  void keep_report(const std::string& report_text) override;
  void keep_plan(std::shared_ptr<RunPlan> plan) override;

  // The last run's JSON report, offered by the log export; empty when it kept none.
  const std::string& kept_report() const { return kept_report_; }

  // Posts the retry question to the UI thread. The answer is broken, meaning Cancel, when the
  // window goes away before the question is shown.
  std::future<bool> post_retry_question(const std::string& title, const std::string& message);

  // True from the start of a run until the UI thread has learned that it finished.
  bool run_active() const { return run_active_; }

  // What has been reported and is not in the view yet.
  const PendingReport& pending_report() const { return report_; }

  // Replaced by tests to answer the boxes.
  Dialogs dialogs;

  QMainWindow* root;
  QPushButton* run_button = nullptr;
  // Beside Start, enabled only while a worker runs.
  QPushButton* stop_button = nullptr;
  QPlainTextEdit* log_area = nullptr;
  QProgressBar* progress = nullptr;
  QStyle* style = nullptr;

  QLineEdit* directory_entry = nullptr;
  // In FILE_CATEGORIES definition order; created in display order.
  std::vector<QCheckBox*> category_boxes;
  QCheckBox* compare_dates_box = nullptr;
  QCheckBox* show_hash_progress_box = nullptr;
  QCheckBox* show_duplicate_details_box = nullptr;
  QCheckBox* preview_box = nullptr;
  // Under the options, one choice of ReplaceMethod's, link the default.
  QRadioButton* link_method_button = nullptr;
  QRadioButton* clone_method_button = nullptr;
  QRadioButton* auto_method_button = nullptr;
  QPushButton* exclude_button = nullptr;
  // What the runs leave out, the entry's folder's own rule file counted; empty when nothing.
  QLabel* exclude_summary_label = nullptr;

 private:
  void _build_widgets();
  // The start checks' boxes, modal to the main window.
  StartPrompts start_prompts();
  void _post_drain();
  void _report(bool drain_needed);
  void _drain_report();
  bool _show_report_text(const ReportSlice& slice);
  void _remove_progress_line();
  void _scroll_to_end();
  void _clear_log();
  void _set_progress(std::uint64_t value, std::uint64_t maximum);
  void _show_time_left(std::optional<std::chrono::seconds> left);
  // What a worker does, a run or an undo, reporting through the reporter given and ending with
  // run_finished. Every start disables the Start button, clears the log and the kept report.
  using WorkerTask = std::function<void(RunReporter& reporter)>;
  void _start_worker(WorkerTask work);
  void _end_box_closed();
  void _show_exclude_summary();

  // Reporting calls gather here and the view takes them in drains, one posted at a time, so
  // the event queue holds one entry however fast the run reports.
  PendingReport report_;

  std::shared_ptr<DetachableReporter> worker_reporter_;
  std::thread worker_;
  bool run_active_ = false;
  bool stop_requested_ = false;  // the active worker was asked to stop
  std::string kept_report_;
  ReviewWindow* review_window_ = nullptr;
  // The plan of the preview that just ended, shown once its end-of-run boxes are closed.
  std::shared_ptr<RunPlan> ended_preview_plan_;
  int end_boxes_open_ = 0;
  std::unique_ptr<RuleFileCount> rule_file_count_;
  QPointer<ExcludeDialog> exclude_dialog_;
};

}  // namespace fenwyrd
