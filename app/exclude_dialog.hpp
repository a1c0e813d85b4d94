#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "app/dialogs.hpp"
#include "scan/scan_options.hpp"

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace fenwyrd {

class ExcludeMailbox;

// What the window leaves out of its runs, held until the program ends.
struct ExcludeChoices {
  // One rule per folder left out, anchored at the run's folder ("/Backup/"), in the order added.
  QStringList folder_rules;
  // The rules as typed, one a line.
  QString rules_text;
  // Inclusive bounds in KiB; 0 is no bound.
  std::uint64_t min_size_kb = 0;
  std::uint64_t max_size_kb = 0;
};

// The typed lines that are rules: blank lines and comments say nothing.
QStringList typed_rule_lines(const ExcludeChoices& choices);

// The run's exclusion options: the folders' rules and the typed ones as the window's, the bounds
// in bytes. Nothing set gives what a run without any takes.
ExcludeOptions exclude_options_of(const ExcludeChoices& choices);

// "排除: 2 個資料夾、3 條規則、最小 100 KB", counting rule_file_rules among the rules; empty when
// nothing is in force.
QString exclude_summary(const ExcludeChoices& choices, std::size_t rule_file_rules);

// The rule that leaves folder out of runs of run_folder, anchored there; nothing when folder is not
// below run_folder or has a name no line can hold. Both are compared as texts, never on the disk.
std::optional<QString> folder_rule(const QString& run_folder, const QString& folder);

// The folders left out, the typed rules and the size bounds of later runs; OK keeps them.
class ExcludeDialog : public QDialog {
 public:
  // run_folder gives the entry's text as it stands when a folder is added or the rules are saved.
  ExcludeDialog(QWidget* parent, const Dialogs& dialogs, std::function<QString()> run_folder,
                const ExcludeChoices& choices);
  ~ExcludeDialog() override;
  ExcludeDialog(const ExcludeDialog&) = delete;
  ExcludeDialog& operator=(const ExcludeDialog&) = delete;

  ExcludeChoices choices() const;

  // Through the folder chooser; a folder outside the run's folder is refused with a box.
  void add_folder();
  void remove_folder();
  // Writes the folders' rules and the typed lines to the run folder's rule file, asking first
  // when there is one. The disk is reached on a thread of its own.
  void save_rule_file();

  // Called on the UI thread once a save has written the file.
  std::function<void()> rule_file_saved;

  QListWidget* folder_list = nullptr;
  QPushButton* add_button = nullptr;
  QPushButton* remove_button = nullptr;
  QPlainTextEdit* rules_box = nullptr;
  QSpinBox* min_size_box = nullptr;
  QSpinBox* max_size_box = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* ok_button = nullptr;
  QPushButton* cancel_button = nullptr;

 private:
  void _build_widgets(const ExcludeChoices& choices);
  void _write_rule_file(const QString& file, const std::string& text);
  void _save_ended();

  const Dialogs& dialogs_;
  std::function<QString()> run_folder_;
  std::shared_ptr<ExcludeMailbox> mailbox_;
};

// Counts the rules of the run folder's own rule file off the UI thread, as the entry changes,
// and hands the newest count to the window.
class RuleFileCount {
 public:
  explicit RuleFileCount(QObject* receiver, std::function<void()> changed);
  ~RuleFileCount();
  RuleFileCount(const RuleFileCount&) = delete;
  RuleFileCount& operator=(const RuleFileCount&) = delete;

  // Counts again for the folder text; an older count still on its way is dropped.
  void count(const QString& folder_text);
  // The newest count's rules; 0 when the folder has no rule file or it cannot be read.
  std::size_t rules() const { return rules_; }

 private:
  void _start();
  void _counted(std::uint64_t request, std::size_t rules);

  std::function<void()> changed_;
  std::shared_ptr<ExcludeMailbox> mailbox_;
  // The newest text asked for and its number; whether a count is under way.
  QString pending_;
  std::uint64_t request_ = 0;
  bool counting_ = false;
  std::size_t rules_ = 0;
};

}  // namespace fenwyrd
