#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace fenwyrd {

// Every box and chooser the window opens goes through here, so that tests can answer them.
// Each box is modal to parent; a question's default is its first button (Yes, Retry).
struct Dialogs {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> show_error;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> show_information;
  // True for Yes; closing the box counts as No.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
  // A warning; true for Retry, false for Cancel or closing the box.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_retry_cancel;
  // The chosen folder as the chooser returns it; empty when cancelled.
  std::function<QString(QWidget* parent)> choose_folder;
  // The chosen file path as the chooser returns it; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& initial_name)> choose_save_file;
};

// Qt's standard message boxes and file choosers.
Dialogs standard_dialogs();

}  // namespace fenwyrd
