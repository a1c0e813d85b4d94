/*
 * Lets the user choose what runs leave out, turns those choices into rules, options and a summary
 * line, and can save them as the run folder's rule file. The free functions work on plain
 * ExcludeChoices values, so the dialog only gathers and returns them; the window copies them when
 * OK is pressed. Disk work happens on separate threads that carry copies and come back through an
 * ExcludeMailbox, leaving the widgets to the functions they post. RuleFileCount uses the same path
 * to keep the number of rules in the folder's file current for the summary.
 */
#include "app/exclude_dialog.hpp"

#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/fenwyrd_app.hpp"
#include "app/mailbox.hpp"
#include "app/own_thread.hpp"
#include "base/atomic_file_write.hpp"
#include "base/line_ends.hpp"
#include "base/path_text.hpp"
#include "base/platform/path_syntax.hpp"
#include "scan/walk/ignore_rules.hpp"

namespace fenwyrd {

// The dialog's and the status line's disk jobs report through it.
class ExcludeMailbox : public Mailbox {
 public:
  using Mailbox::Mailbox;
};

namespace {

const QString ERROR_TITLE = QStringLiteral("錯誤");
const QString DIALOG_TITLE = QStringLiteral("排除項目");
// The Start button's refusal of the same entry.
const QString INVALID_FOLDER = QStringLiteral("請選擇一個有效的資料夾！");

// A slow disk holds up neither the window nor another job; the job reaches its receiver only
// through its mailbox.
QString display_text(const std::filesystem::path& path) {
  return QString::fromStdString(path_display_text(path));
}

// Builds a rule layer from this line alone and looks at its count, so the dialog needs no parser
// of its own: a blank line or a comment yields 0 rules.
bool is_rule(const QString& line) { return RuleLayer("", {line.toStdString()}, true).rule_count() == 1; }

QLabel* buddy_label(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Shows the special text in place of the lowest value, 0, which means no bound. A larger stored
// value is capped before the cast, so 3000000000 becomes 2147483647 and not a negative number.
QSpinBox* kb_box(std::uint64_t value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(0, std::numeric_limits<int>::max());
  box->setSpecialValueText(QStringLiteral("不限"));
  box->setValue(static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<int>::max())));
  return box;
}

// One name as a rule matches it alone: the wildcards in brackets, where '\' would separate names
// in a typed rule on some systems, and '\' itself escaped where it can be part of a name.
QString escaped_name(const QString& name) {
  QString escaped;
  for (const QChar c : name) {
    // A name 'a[1]*' becomes 'a[[]1][*]': a lone ']' needs no brackets, as each '[' before it has
    // been made literal.
    if (c == u'*' || c == u'?' || c == u'[')
      escaped += QLatin1Char('[') + c + QLatin1Char(']');
    else if (c == u'\\')
      escaped += QStringLiteral("\\\\");
    else
      escaped += c;
  }
  return escaped;
}

// The rule file's text: the folders' rules, then the typed lines as typed, each rule with the
// separators a rule file reads. A typed '\' that separates names would escape in a file.
std::string rule_file_text(const ExcludeChoices& choices) {
  QStringList lines = choices.folder_rules;
  // Blank lines at the end are dropped, while blank lines and comments between rules stay, so the
  // saved file keeps the user's layout.
  QStringList typed = choices.rules_text.split(QLatin1Char('\n'));
  while (!typed.isEmpty() && typed.back().trimmed().isEmpty()) typed.removeLast();
  for (QString line : typed) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // Comments keep their '\' untouched. Where '\' separates names, the rule 'build\out' is saved
    // as 'build/out'; the folder rules already use '/' and skip this step.
    if (is_rule(line) && is_path_separator('\\')) line.replace(QLatin1Char('\\'), QLatin1Char('/'));
    lines << line;
  }
  std::string text;
  for (const QString& line : lines) text += line.toStdString() + '\n';
  return with_line_ends(text);
}

}  // namespace

QStringList typed_rule_lines(const ExcludeChoices& choices) {
  QStringList lines;
  for (QString line : choices.rules_text.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (is_rule(line)) lines << line;
  }
  return lines;
}

ExcludeOptions exclude_options_of(const ExcludeChoices& choices) {
  ExcludeOptions options;
  TypedRules typed{.origin = "window", .lines = {}};
  // Folder rules come before the typed ones, the same order rule_file_text writes, so a saved file
  // lists them as a run gets them.
  for (const QString& line : choices.folder_rules + typed_rule_lines(choices))
    typed.lines.push_back(line.toStdString());
  if (!typed.lines.empty()) options.typed_rules.push_back(std::move(typed));
  // A bound of 0 leaves the option at its default; 100 KB becomes 102400 bytes. The largest value
  // a spin box gives, 2147483647, times 1024 still fits 64 bits.
  if (choices.min_size_kb > 0) options.min_size = choices.min_size_kb * 1024;
  if (choices.max_size_kb > 0) options.max_size = choices.max_size_kb * 1024;
  return options;
}

QString exclude_summary(const ExcludeChoices& choices, std::size_t rule_file_rules) {
  QStringList parts;
  if (!choices.folder_rules.isEmpty())
    parts << QStringLiteral("%1 個資料夾").arg(choices.folder_rules.size());
  const std::size_t rules = static_cast<std::size_t>(typed_rule_lines(choices).size()) + rule_file_rules;
  if (rules > 0) parts << QStringLiteral("%1 條規則").arg(rules);
  if (choices.min_size_kb > 0) parts << QStringLiteral("最小 %1 KB").arg(choices.min_size_kb);
  if (choices.max_size_kb > 0) parts << QStringLiteral("最大 %1 KB").arg(choices.max_size_kb);
  if (parts.isEmpty()) return QString();
  return QStringLiteral("排除: ") + parts.join(QStringLiteral("、"));
}

// Works on cleaned texts: '/data' and '/data/Backup/old' give the relative path 'Backup/old' and
// the rule '/Backup/old/'. The leading '/' anchors the rule at the run's folder and the trailing
// one limits it to folders.
std::optional<QString> folder_rule(const QString& run_folder, const QString& folder) {
  if (run_folder.trimmed().isEmpty() || folder.isEmpty()) return std::nullopt;
  // Qt compares the names as the system does, without case where the system takes them so.
  const QString relative = QDir(QDir::cleanPath(QDir::fromNativeSeparators(run_folder)))
                               .relativeFilePath(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
  // The run folder itself, its parents and siblings are refused, and so is a folder on another
  // drive, for which Qt hands back an absolute path. Testing for '../' with the slash lets a
  // folder named '..old' through.
  if (relative.isEmpty() || relative == QStringLiteral(".") || relative == QStringLiteral("..") ||
      relative.startsWith(QStringLiteral("../")) || QDir::isAbsolutePath(relative))
    return std::nullopt;
  // A rule is one line.
  if (relative.contains(QLatin1Char('\n'))) return std::nullopt;
  QStringList names;
  for (const QString& name : relative.split(QLatin1Char('/'))) names << escaped_name(name);
  return QLatin1Char('/') + names.join(QLatin1Char('/')) + QLatin1Char('/');
}

// dialogs is kept by reference, so its owner must outlive the dialog; choices is only read to fill
// the widgets, and the caller's copy does not change.
ExcludeDialog::ExcludeDialog(QWidget* parent, const Dialogs& dialogs, std::function<QString()> run_folder,
                             const ExcludeChoices& choices)
    : QDialog(parent),
      dialogs_(dialogs),
      run_folder_(std::move(run_folder)),
      mailbox_(std::make_shared<ExcludeMailbox>(this)) {
  setWindowTitle(DIALOG_TITLE);
  setModal(true);
  setSizeGripEnabled(true);
  _build_widgets(choices);
}

// A job thread still under way holds its own share of the mailbox and a bare pointer to this
// dialog, so the mailbox is closed before the members go.
ExcludeDialog::~ExcludeDialog() { mailbox_->close(); }

void ExcludeDialog::_build_widgets(const ExcludeChoices& choices) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);

  // Top to bottom is also the tab order: the widgets are made in it.
  folder_list = new QListWidget(this);
  folder_list->addItems(choices.folder_rules);
  if (folder_list->count() > 0) folder_list->setCurrentRow(0);
  column->addWidget(buddy_label(QStringLiteral("排除的資料夾(&F):"), folder_list, this));
  auto* folder_row = new QHBoxLayout;
  folder_row->addWidget(folder_list, 1);
  auto* folder_buttons = new QVBoxLayout;
  add_button = new QPushButton(QStringLiteral("新增(&A)..."), this);
  remove_button = new QPushButton(QStringLiteral("移除(&R)"), this);
  folder_buttons->addWidget(add_button);
  folder_buttons->addWidget(remove_button);
  folder_buttons->addStretch(1);
  folder_row->addLayout(folder_buttons);
  column->addLayout(folder_row, 1);

  rules_box = new QPlainTextEdit(this);
  rules_box->setPlainText(choices.rules_text);
  // Tab moves on, as in every other field of the dialog.
  rules_box->setTabChangesFocus(true);
  rules_box->setLineWrapMode(QPlainTextEdit::NoWrap);
  column->addWidget(
      buddy_label(QStringLiteral("排除規則，每行一條 (語法與 .gitignore 相同)(&U):"), rules_box, this));
  // Rules are typed more often than folders are added: the box gets the larger share.
  column->addWidget(rules_box, 2);

  // The texts as given; the mnemonics sit on letters they already hold.
  auto* sizes = new QGridLayout;
  min_size_box = kb_box(choices.min_size_kb, this);
  max_size_box = kb_box(choices.max_size_kb, this);
  sizes->addWidget(buddy_label(QStringLiteral("最小檔案大小 (&KB):"), min_size_box, this), 0, 0);
  sizes->addWidget(min_size_box, 0, 1);
  sizes->addWidget(buddy_label(QStringLiteral("最大檔案大小 (K&B):"), max_size_box, this), 1, 0);
  sizes->addWidget(max_size_box, 1, 1);
  sizes->setColumnStretch(2, 1);
  column->addLayout(sizes);

  auto* buttons = new QHBoxLayout;
  save_button = new QPushButton(QStringLiteral("儲存至資料夾的 .fenwyrd&ignore"), this);
  ok_button = new QPushButton(QStringLiteral("確定"), this);
  cancel_button = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(save_button);
  buttons->addStretch(1);
  buttons->addWidget(ok_button);
  buttons->addWidget(cancel_button);
  column->addLayout(buttons);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // whichever has the focus. Turning that off leaves Enter to the OK button.
  for (QPushButton* button : {add_button, remove_button, save_button, cancel_button})
    button->setAutoDefault(false);
  ok_button->setDefault(true);

  const auto update_remove = [this] { remove_button->setEnabled(folder_list->currentRow() >= 0); };
  // The first row was selected before the signal was connected, so the state is set once by hand.
  update_remove();
  connect(folder_list, &QListWidget::currentRowChanged, this, update_remove);
  connect(add_button, &QPushButton::clicked, this, [this] { add_folder(); });
  connect(remove_button, &QPushButton::clicked, this, [this] { remove_folder(); });
  connect(save_button, &QPushButton::clicked, this, [this] { save_rule_file(); });
  connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  resize(560, 460);
}

ExcludeChoices ExcludeDialog::choices() const {
  ExcludeChoices choices;
  for (int row = 0; row < folder_list->count(); ++row) choices.folder_rules << folder_list->item(row)->text();
  choices.rules_text = rules_box->toPlainText();
  choices.min_size_kb = static_cast<std::uint64_t>(min_size_box->value());
  choices.max_size_kb = static_cast<std::uint64_t>(max_size_box->value());
  return choices;
}

void ExcludeDialog::add_folder() {
  const QString run_folder = run_folder_();
  if (run_folder.trimmed().isEmpty()) {
    dialogs_.show_error(this, ERROR_TITLE, INVALID_FOLDER);
    return;
  }
  const QString chosen = dialogs_.choose_folder(this);
  if (chosen.isEmpty()) return;
  const std::optional<QString> rule = folder_rule(run_folder, chosen);
  if (!rule) {
    dialogs_.show_error(this, ERROR_TITLE,
                        QStringLiteral("只能排除要掃描的資料夾【%1】之中的資料夾。")
                            .arg(display_text(normalise_path(path_from_text(run_folder.toStdString())))));
    return;
  }
  // Choosing the same folder again selects the row it already has, so adding never makes a second
  // equal rule.
  const QList<QListWidgetItem*> same = folder_list->findItems(*rule, Qt::MatchExactly);
  if (!same.isEmpty()) {
    folder_list->setCurrentItem(same.front());
    return;
  }
  folder_list->addItem(*rule);
  folder_list->setCurrentRow(folder_list->count() - 1);
}

void ExcludeDialog::remove_folder() {
  const int row = folder_list->currentRow();
  if (row < 0) return;
  // takeItem hands the item over to the caller, so it must be deleted here. When the last row
  // goes, the current row becomes -1 and Remove is disabled.
  delete folder_list->takeItem(row);
}

// The text is made here, from the dialog as it stands; what is at the file's name is looked at
// and the file written on threads of their own, the question asked between the two.
void ExcludeDialog::save_rule_file() {
  const QString run_folder = run_folder_();
  if (run_folder.trimmed().isEmpty()) {
    dialogs_.show_error(this, ERROR_TITLE, INVALID_FOLDER);
    return;
  }
  const std::filesystem::path folder = normalise_path(path_from_text(run_folder.toStdString()));
  const std::filesystem::path file = folder / path_from_text(std::string(RULE_FILE_NAME));
  // Taken before the threads start, so edits made while the disk is looked at or the question is
  // open do not reach the file.
  const std::string text = rule_file_text(choices());
  // Only one save at a time: the button stays off until _save_ended, which every way out of the
  // job below must call.
  save_button->setEnabled(false);
  enum class Found { no_folder, nothing, file, other };
  start_own_thread([mailbox = mailbox_, folder, file, text, this] {
    std::error_code error;
    // Stays so when the folder is missing, is not a directory or cannot be examined, as
    // is_directory then gives false.
    Found found = Found::no_folder;
    if (std::filesystem::is_directory(folder, error)) {
      // symlink_status does not follow links, so a link at the rule file's name counts as other
      // and is refused, even when it points to a regular file. A failed look also ends there,
      // since only not_found counts as nothing.
      const auto status = std::filesystem::symlink_status(file, error);
      if (status.type() == std::filesystem::file_type::not_found)
        found = Found::nothing;
      else if (status.type() == std::filesystem::file_type::regular)
        found = Found::file;
      else
        found = Found::other;
    }
    mailbox->post([this, found, file, text] {
      const QString shown = display_text(file);
      switch (found) {
        case Found::no_folder:
          dialogs_.show_error(this, ERROR_TITLE, INVALID_FOLDER);
          _save_ended();
          return;
        case Found::other:
          dialogs_.show_error(this, ERROR_TITLE,
                              QStringLiteral("儲存排除規則失敗: %1 不是一般檔案。").arg(shown));
          _save_ended();
          return;
        case Found::file:
          if (!dialogs_.ask_yes_no(this, DIALOG_TITLE,
                                   QStringLiteral("%1 已存在。\n要以目前的排除規則取代它嗎？").arg(shown))) {
            _save_ended();
            return;
          }
          break;
        case Found::nothing:
          break;
      }
      _write_rule_file(shown, text);
    });
  });
}

void ExcludeDialog::_write_rule_file(const QString& file, const std::string& text) {
  start_own_thread([mailbox = mailbox_, file, text, this] {
    const std::optional<std::string> failure = replace_file_content(path_from_text(file.toStdString()), text);
    mailbox->post([this, failure, file] {
      _save_ended();
      if (failure) {
        dialogs_.show_error(this, ERROR_TITLE,
                            QStringLiteral("儲存排除規則失敗: ") + QString::fromStdString(*failure));
        return;
      }
      // The callback is optional. It runs before the box opens, so the window's recount does not
      // wait for the user to close it.
      if (rule_file_saved) rule_file_saved();
      dialogs_.show_information(this, QStringLiteral("成功"),
                                QStringLiteral("排除規則已成功儲存至:\n") + file);
    });
  });
}

void ExcludeDialog::_save_ended() { save_button->setEnabled(true); }

RuleFileCount::RuleFileCount(QObject* receiver, std::function<void()> changed)
    : changed_(std::move(changed)), mailbox_(std::make_shared<ExcludeMailbox>(receiver)) {}

RuleFileCount::~RuleFileCount() { mailbox_->close(); }

void RuleFileCount::count(const QString& folder_text) {
  // The number rises even when no count starts, which marks the one under way as outdated.
  ++request_;
  pending_ = folder_text;
  // One count at a time: the newest text is counted once the one under way comes back.
  if (!counting_) _start();
}

void RuleFileCount::_start() {
  const std::uint64_t request = request_;
  // An empty entry needs no disk: 0 is reported at once, with counting_ left false.
  if (pending_.trimmed().isEmpty()) {
    _counted(request, 0);
    return;
  }
  counting_ = true;
  const std::filesystem::path folder = path_from_text(pending_.toStdString());
  start_own_thread([mailbox = mailbox_, folder, request, this] {
    std::error_code error;
    const std::size_t rules = std::filesystem::is_directory(folder, error) ? folder_rules(folder).rules : 0;
    mailbox->post([this, request, rules] {
      // Cleared first, as _counted may start the next count and set it again; the other way round,
      // a running count would go unnoticed and a second could start beside it.
      counting_ = false;
      _counted(request, rules);
    });
  });
}

void RuleFileCount::_counted(std::uint64_t request, std::size_t rules) {
  // If count was called for folders A, B and C while A was being read, A's result carries 1 and
  // request_ is 3. It is thrown away and _start counts C directly; B is never read.
  if (request != request_) {
    _start();
    return;
  }
  if (rules == rules_) return;
  rules_ = rules;
  changed_();
}

void FenwyrdApp::show_exclude_dialog() {
  if (exclude_dialog_ != nullptr && exclude_dialog_->isVisible()) {
    exclude_dialog_->raise();
    return;
  }
  auto* dialog = new ExcludeDialog(
      root, dialogs, [this] { return target_directory(); }, exclude_choices);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  exclude_dialog_ = dialog;
  dialog->rule_file_saved = [this] { rule_file_count_->count(target_directory()); };
  // Choices are copied only on OK; cancelling or closing the dialog leaves the earlier ones in
  // force.
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    exclude_choices = dialog->choices();
    _show_exclude_summary();
  });
  // The folder's rule file may have been edited meanwhile, by the dialog or beside it.
  connect(dialog, &QDialog::finished, this, [this] { rule_file_count_->count(target_directory()); });
  // Modal to the window, without a loop of its own: the window's posted work goes on meanwhile.
  dialog->open();
}

void FenwyrdApp::_show_exclude_summary() {
  exclude_summary_label->setText(exclude_summary(exclude_choices, rule_file_count_->rules()));
}

}  // namespace fenwyrd
