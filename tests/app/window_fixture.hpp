#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include "app/fenwyrd_app.hpp"
#include "history/run_history.hpp"

namespace fenwyrd::testing {

struct ShownDialog {
  // error, information, yes_no, yes_no_default_no, retry_cancel, choose_folder, choose_save_file,
  // choose_plan_file
  std::string kind;
  QString title;
  QString text;
  bool on_ui_thread = false;
  bool operator==(const ShownDialog& other) const {
    return kind == other.kind && title == other.title && text == other.text;
  }
};

inline void PrintTo(const ShownDialog& dialog, std::ostream* out) {
  *out << dialog.kind << " [" << dialog.title.toStdString() << "] \"" << dialog.text.toStdString() << "\"";
}

// Answers the window's boxes and choosers in place of the user and records what was shown.
// Questions take their answers from the front of answers; an unexpected question fails the test.
class DialogScript {
 public:
  void install(FenwyrdApp& app) {
    app.dialogs.show_error = [this](QWidget*, const QString& title, const QString& text) {
      record("error", title, text);
    };
    app.dialogs.show_information = [this](QWidget*, const QString& title, const QString& text) {
      record("information", title, text);
    };
    app.dialogs.ask_yes_no = [this](QWidget*, const QString& title, const QString& text) {
      record("yes_no", title, text);
      return next_answer();
    };
    app.dialogs.ask_yes_no_default_no = [this](QWidget*, const QString& title, const QString& text) {
      record("yes_no_default_no", title, text);
      return next_answer();
    };
    app.dialogs.ask_retry_cancel = [this](QWidget*, const QString& title, const QString& text) {
      record("retry_cancel", title, text);
      return next_answer();
    };
    app.dialogs.choose_folder = [this](QWidget*) {
      record("choose_folder", QString(), QString());
      return chosen_folder;
    };
    app.dialogs.choose_save_file = [this](QWidget*, const QString& initial_name, bool offer_report) {
      record("choose_save_file", QString(), initial_name);
      report_offered = offer_report;
      // As the real chooser: a filter it does not offer cannot be chosen.
      return SaveChoice{chosen_save_path, choose_report && offer_report};
    };
    app.dialogs.choose_plan_file = [this](QWidget*, bool save) {
      record("choose_plan_file", QString(), save ? QStringLiteral("save") : QStringLiteral("open"));
      return chosen_plan_path;
    };
  }

  bool shown_title(const QString& title) const {
    for (const auto& dialog : shown)
      if (dialog.title == title) return true;
    return false;
  }

  std::vector<ShownDialog> shown;
  std::deque<bool> answers;
  QString chosen_folder;
  QString chosen_save_path;
  QString chosen_plan_path;
  // The filter chosen in the save chooser, and whether the report's was offered.
  bool choose_report = false;
  bool report_offered = false;

 private:
  void record(const char* kind, const QString& title, const QString& text) {
    shown.push_back({kind, title, text, QThread::currentThread() == QApplication::instance()->thread()});
  }
  bool next_answer() {
    if (answers.empty()) {
      ADD_FAILURE() << "a question nobody expected: " << shown.back().title.toStdString();
      return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The real window with its boxes answered by a script; the history file is removed afterwards.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    script.install(app);
    root.show();
  }
  ~WindowTest() override {
    std::error_code ignored;
    std::filesystem::remove(HISTORY_FILE(), ignored);
  }

  // Runs what the window has posted to itself so far, then what those actions posted in turn
  // (the log view inserts a batch of lines at once, after the batch).
  static void apply_posted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
  }

  QString log_text() const { return app.log_area->toPlainText(); }

  QMainWindow root;
  FenwyrdApp app{&root};
  DialogScript script;
};

}  // namespace fenwyrd::testing
