#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace fenwyrd {

// What the save chooser returned: the path as the chooser gives it (empty when cancelled), and
// whether the report's type filter was the one chosen.
struct SaveChoice {
  QString path;
  bool report = false;
};

// Every box and chooser the window opens goes through here, so that tests can answer them.
// Each box is modal to parent; a question's default is its first button (Yes, Retry).
struct Dialogs {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> show_error;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> show_information;
  // True for Yes; closing the box counts as No.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
  // The same with No as the default: for a question where a stray Enter must change nothing.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no_default_no;
  // A warning; true for Retry, false for Cancel or closing the box.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_retry_cancel;
  // The chosen folder as the chooser returns it; empty when cancelled.
  std::function<QString(QWidget* parent)> choose_folder;
  // With offer_report, the report's type filter comes second, after the text documents.
  std::function<SaveChoice(QWidget* parent, const QString& initial_name, bool offer_report)> choose_save_file;
  // A plan to write (save) or to read, filter "Fenwyrd 計畫 (*.json)"; empty when cancelled.
  std::function<QString(QWidget* parent, bool save)> choose_plan_file;
};

// Qt's standard message boxes and file choosers.
Dialogs standard_dialogs();

}  // namespace fenwyrd
