#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "app/dialogs.hpp"

namespace fenwyrd {

Dialogs standard_dialogs() {
  Dialogs dialogs;
  dialogs.show_error = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
  };
  dialogs.show_information = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
  };
  dialogs.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
  };
  dialogs.ask_retry_cancel = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Retry | QMessageBox::Cancel,
                                QMessageBox::Retry) == QMessageBox::Retry;
  };
  dialogs.choose_folder = [](QWidget* parent) { return QFileDialog::getExistingDirectory(parent); };
  dialogs.choose_save_file = [](QWidget* parent, const QString& initial_name) {
    QFileDialog chooser(parent);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setNameFilters(
        QStringList{QStringLiteral("Text Documents (*.txt)"), QStringLiteral("All Files (*.*)")});
    chooser.setDefaultSuffix(QStringLiteral("txt"));
    chooser.selectFile(initial_name);
    // Overwrite confirmation is on unless DontConfirmOverwrite is set.
    if (chooser.exec() != QDialog::Accepted) return QString();
    const QStringList chosen = chooser.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
  };
  return dialogs;
}

}  // namespace fenwyrd
