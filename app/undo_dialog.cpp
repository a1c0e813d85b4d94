/*
 * Lists the runs that can be undone in a modal dialog and starts the undo of the one the user
 * picks and confirms. The rows of the tree stand in the same order as the journals vector, so a
 * row number serves as the index of its journal. The click handler only stores its choice in
 * chosen and closes the dialog; start_undo is called after exec() has returned. Closing the dialog
 * any other way leaves chosen empty and nothing starts.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/fenwyrd_app.hpp"
#include "base/path_text.hpp"
#include "scan/journal/undo_choice.hpp"

namespace fenwyrd {

namespace {

QString text_of(const std::string& utf8) { return QString::fromStdString(valid_utf8_text(utf8)); }

}  // namespace

void FenwyrdApp::show_undo_dialog() {
  // Newest first: the run to undo is most often the last one.
  std::vector<JournalContents> journals = undoable_runs();
  std::reverse(journals.begin(), journals.end());

  QDialog dialog(root);
  dialog.setWindowTitle(QStringLiteral("還原先前的執行"));
  dialog.setModal(true);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.resize(640, 360);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(10, 10, 10, 10);
  column->addWidget(new QLabel(
      QStringLiteral("選擇一次執行，將它取代的每個檔案還原為獨立的檔案 (恢復原本的內容、權限與時間)："),
      &dialog));

  // The tree is never sorted by column: that would break the match between row and journal index
  // which the undo button relies on.
  auto* runs = new QTreeWidget(&dialog);
  runs->setObjectName(QStringLiteral("runs"));
  runs->setRootIsDecorated(false);
  runs->setHeaderLabels(
      {QStringLiteral("資料夾"), QStringLiteral("時間"), QStringLiteral("取代"), QStringLiteral("狀態")});
  for (const auto& journal : journals) {
    QString state = journal.ended_in_order ? QStringLiteral("依序結束") : QStringLiteral("未依序結束");
    if (journal.undone_time) state += QStringLiteral("，已於 %1 還原").arg(text_of(*journal.undone_time));
    auto* item = new QTreeWidgetItem(runs, {text_of(journal.folder), text_of(journal.start_time),
                                            QString::number(journal.replacements), state});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  runs->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Left on, this setting would stretch the status column whatever its resize mode; the folder
  // column alone is to take the spare width.
  runs->header()->setStretchLastSection(false);
  for (int section = 1; section < 4; ++section)
    runs->header()->setSectionResizeMode(section, QHeaderView::ResizeToContents);
  if (!journals.empty()) runs->setCurrentItem(runs->topLevelItem(0));
  column->addWidget(runs, 1);
  if (journals.empty())
    column->addWidget(
        new QLabel(QString::fromUtf8(NO_UNDOABLE_RUNS.data(), NO_UNDOABLE_RUNS.size()), &dialog));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* undo_button = new QPushButton(QStringLiteral("還原"), &dialog);
  auto* close_button = new QPushButton(QStringLiteral("關閉"), &dialog);
  buttons->addWidget(undo_button);
  buttons->addWidget(close_button);
  column->addLayout(buttons);
  // One run or undo at a time, as with the Start button.
  const auto update_button = [=, this] {
    undo_button->setEnabled(runs->currentItem() != nullptr && !run_active());
  };
  // The first row was made current before the signal is connected, so the button's initial state
  // has to be set by hand.
  update_button();
  connect(runs, &QTreeWidget::currentItemChanged, &dialog, update_button);
  connect(close_button, &QPushButton::clicked, &dialog, &QDialog::reject);

  std::optional<JournalContents> chosen;
  // Capturing by reference works because exec() blocks: journals and chosen outlive every click.
  connect(undo_button, &QPushButton::clicked, &dialog, [&] {
    const int row = runs->indexOfTopLevelItem(runs->currentItem());
    // The row is -1 when no item is current. run_active() is asked again since the button is
    // refreshed only when the selection changes.
    if (row < 0 || run_active()) return;
    const JournalContents& journal = journals[static_cast<std::size_t>(row)];
    if (!dialogs.ask_yes_no(
            &dialog, QStringLiteral("還原先前的執行"),
            QStringLiteral("將資料夾【%1】於 %2 的執行所取代的 %3 個檔案還原為獨立的檔案。\n\n"
                           "每個還原的檔案都會再佔用自己的磁碟空間；執行後已變更的檔案不會被"
                           "更動。\n\n您確定要繼續嗎？")
                .arg(text_of(journal.folder), text_of(journal.start_time))
                .arg(journal.replacements)))
      return;
    // Reached only after a yes; a no leaves the dialog open for another choice.
    chosen = journal;
    dialog.accept();
  });
  dialog.exec();
  if (chosen) start_undo(chosen->file);
}

void FenwyrdApp::start_undo(const std::filesystem::path& journal_file) {
  // The path is copied into the task because the reference passed in belongs to the caller, and
  // the details setting is read here, before the task is handed over.
  _start_worker([journal_file, details = show_duplicate_details_var()](RunReporter& reporter) {
    undo_journal_file(journal_file, details, reporter);
  });
}

}  // namespace fenwyrd
