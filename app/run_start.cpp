#include <filesystem>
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
#include "history/run_history.hpp"
#include "scan/file_categories.hpp"
#include "scan/path_text.hpp"
#include "scan/process_files.hpp"

namespace fenwyrd {

namespace {

bool names_existing_folder(const std::string& text) {
  std::error_code error;
  return std::filesystem::is_directory(path_from_text(text), error);
}

}  // namespace

void FenwyrdApp::start_processing() {
  const std::string directory = target_directory().toStdString();
  if (directory.empty() || !names_existing_folder(directory)) {
    dialogs.show_error(root, QStringLiteral("錯誤"), QStringLiteral("請選擇一個有效的資料夾！"));
    return;
  }

  if (const std::optional<std::string> time = previous_run_time(load_history(), directory)) {
    const QString question =
        QStringLiteral("此資料夾上次於【%1】處理過。\n您確定要繼續嗎？").arg(QString::fromStdString(*time));
    if (!dialogs.ask_yes_no(root, QStringLiteral("重複執行確認"), question)) return;
  }

  std::vector<std::string> extensions = selected_extensions(category_vars());
  if (extensions.empty()) {
    dialogs.show_error(root, QStringLiteral("錯誤"), QStringLiteral("請至少選擇一種檔案類型！"));
    return;
  }

  ScanOptions options;
  options.directory = directory;
  options.extensions = std::move(extensions);
  options.compare_dates = compare_dates_var();
  options.show_hash_p = show_hash_progress_var();
  options.show_dup_d = show_duplicate_details_var();

  if (!dialogs.ask_yes_no(root, QStringLiteral("警告"),
                          QStringLiteral("此操作將會刪除重複檔案並用硬連結取代。\n\n"
                                         "這個過程無法復原！強烈建議您先備份重要資料。\n\n"
                                         "您確定要繼續嗎？")))
    return;

  run_button->setEnabled(false);
  _clear_log();
  _start_worker(std::move(options));
}

void FenwyrdApp::_start_worker(ScanOptions options) {
  // The previous worker has made its last call already; only its return is left to wait for.
  if (worker_.joinable()) worker_.join();
  run_active_ = true;
  worker_ = std::thread(
      [options = std::move(options), reporter = worker_reporter_] { process_files(options, *reporter); });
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

// The timers start once every line of the run is in the view.
void FenwyrdApp::run_finished() {
  _report(report_.add_action([this] {
    run_active_ = false;
    QTimer::singleShot(0, this, [this] { run_button->setEnabled(true); });
    QTimer::singleShot(100, this, [this] { ask_and_save_log_file(); });
    QTimer::singleShot(200, this, [this] {
      dialogs.show_information(root, QStringLiteral("完成"), QStringLiteral("所有操作已完成。"));
    });
  }));
}

}  // namespace fenwyrd
