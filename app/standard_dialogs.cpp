/*
 * Fills a Dialogs value with functions that open Qt's message boxes and file choosers. Each one
 * blocks until the user has answered, then hands back a plain value: a bool for a question, a path
 * for a chooser, a SaveChoice for saving. A cancelled chooser gives an empty string or a default
 * SaveChoice, so callers must test for that. The stored functions capture nothing, so no answer
 * carries over to the next call.
 */
#include <QFileDialog>
#include <QFileInfo>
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
  // Escape or closing the box counts as No, the one button Qt can take for it, while Enter picks
  // Yes.
  dialogs.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
  };
  dialogs.ask_yes_no_default_no = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  dialogs.ask_retry_cancel = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Retry | QMessageBox::Cancel,
                                QMessageBox::Retry) == QMessageBox::Retry;
  };
  dialogs.choose_folder = [](QWidget* parent) { return QFileDialog::getExistingDirectory(parent); };
  dialogs.choose_save_file = [](QWidget* parent, const QString& initial_name, bool offer_report) {
    const QString text_filter = QStringLiteral("Text Documents (*.txt)");
    const QString report_filter = QStringLiteral("JSON 報告 (*.json)");
    QStringList filters{text_filter};
    if (offer_report) filters.append(report_filter);
    filters.append(QStringLiteral("All Files (*.*)"));
    // Lives on the stack for this one call; the connection below holds it by reference and ends
    // with it.
    QFileDialog chooser(parent);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setNameFilters(filters);
    // Added only to a name without a suffix: "run" becomes "run.txt", "run.log" stays.
    chooser.setDefaultSuffix(QStringLiteral("txt"));
    chooser.selectFile(initial_name);
    // The name follows the filter between .txt and .json, so the file says what it holds.
    QObject::connect(&chooser, &QFileDialog::filterSelected, &chooser,
                     [&chooser, report_filter](const QString& filter) {
                       // The "All Files" filter counts as text here, so choosing it also turns a
                       // .json name back into .txt.
                       const bool report = filter == report_filter;
                       chooser.setDefaultSuffix(report ? QStringLiteral("json") : QStringLiteral("txt"));
                       const QStringList selected = chooser.selectedFiles();
                       if (selected.isEmpty()) return;
                       QString name = QFileInfo(selected.front()).fileName();
                       const QString from = report ? QStringLiteral(".txt") : QStringLiteral(".json");
                       // A name with some other ending is the user's own and stays. Otherwise,
                       // going to JSON, "log.txt" loses four characters and becomes "log.json".
                       if (!name.endsWith(from, Qt::CaseInsensitive)) return;
                       name.chop(from.size());
                       chooser.selectFile(name + (report ? QStringLiteral(".json") : QStringLiteral(".txt")));
                     });
    // Overwrite confirmation is on unless DontConfirmOverwrite is set.
    if (chooser.exec() != QDialog::Accepted) return SaveChoice{};
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty()) return SaveChoice{};
    // The filter decides the format, not the name: "a.json" typed under the text filter is still
    // saved as text.
    return SaveChoice{chosen.front(), offer_report && chooser.selectedNameFilter() == report_filter};
  };
  dialogs.choose_plan_file = [](QWidget* parent, bool save) {
    QFileDialog chooser(parent);
    chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving takes a name that does not exist yet, opening only a file that does.
    chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    chooser.setNameFilter(QStringLiteral("Fenwyrd 計畫 (*.json)"));
    chooser.setDefaultSuffix(QStringLiteral("json"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return QString();
    return chooser.selectedFiles().front();
  };
  return dialogs;
}

}  // namespace fenwyrd
