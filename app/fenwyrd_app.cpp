/*
 * Builds the main window's widgets, reads their state for the rest of the window and takes
 * everything down in a fixed order. The constructor sets up the message boxes, menu and style
 * before _build_widgets, which fills one column from the folder entry down to the progress bar.
 * The widgets themselves hold the options, so the getters read them afresh on each call. A change
 * of the folder text starts a new count of that folder's rules, whose result comes back into the
 * summary label. The destructor cuts the worker off from the window before deciding whether to
 * wait for it.
 */
#include "app/fenwyrd_app.hpp"

#include <cstddef>
#include <string>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/detachable_reporter.hpp"
#include "base/path_text.hpp"
#include "fenwyrd_version.hpp"
#include "scan/walk/file_categories.hpp"

namespace fenwyrd {

namespace {

// Every section keeps 5 pixels of margin around it; sections 1 to 5 pad their content by 10.
constexpr int SECTION_MARGIN = 5;
constexpr int SECTION_PADDING = 10;
// Check boxes in a grid: 5 pixels left and right, 2 above and below, of every cell.
constexpr int CELL_MARGIN_X = 5;
constexpr int CELL_MARGIN_Y = 2;

QVBoxLayout* padded_column(QWidget* section) {
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(SECTION_PADDING, SECTION_PADDING, SECTION_PADDING, SECTION_PADDING);
  return layout;
}

// Cells keep their natural width and stay at the left, the spare width going to an empty column.
QGridLayout* check_box_grid(QWidget* section, int columns) {
  auto* grid = new QGridLayout(section);
  // Outer margins come to 15 and 7 pixels, and the spacing is twice the cell margin because two
  // neighbouring cells each bring theirs.
  grid->setContentsMargins(SECTION_PADDING + CELL_MARGIN_X, SECTION_PADDING + CELL_MARGIN_Y,
                           SECTION_PADDING + CELL_MARGIN_X, SECTION_PADDING + CELL_MARGIN_Y);
  grid->setHorizontalSpacing(2 * CELL_MARGIN_X);
  grid->setVerticalSpacing(2 * CELL_MARGIN_Y);
  // Columns are numbered from 0, so index 4 after four used columns is the empty one.
  grid->setColumnStretch(columns, 1);
  return grid;
}

// Wraps the section in a layout of its own to give it a margin. The outer column has no spacing,
// so two neighbours at 5 pixels each stand 10 apart; stretch is the section's share of the spare
// height.
void add_section(QVBoxLayout* column, QWidget* section, int margin_x, int margin_y, int stretch = 0) {
  auto* margins = new QVBoxLayout;
  margins->setContentsMargins(margin_x, margin_y, margin_x, margin_y);
  margins->addWidget(section);
  column->addLayout(margins, stretch);
}

}  // namespace

// The reporter is made with *this before the window is built, which works because its constructor
// only stores the address.
FenwyrdApp::FenwyrdApp(QMainWindow* root_window)
    : APP_VERSION(QStringLiteral("v") + QString::fromUtf8(FENWYRD_VERSION)),
      APP_AUTHOR(QStringLiteral("Kalvessa")),
      APP_DESCRIPTION(QStringLiteral(
          "此工具用於掃描指定資料夾，找出內容完全重複的檔案（比對雜湊值），並將重複的副本替換為硬連結 (Hard "
          "Link)，以此節省大量磁碟空間。")),
      root(root_window),
      worker_reporter_(std::make_shared<DetachableReporter>(*this)) {
  dialogs = standard_dialogs();
  root->setWindowTitle(QStringLiteral("重複檔案處理工具 (%1)").arg(APP_VERSION));
  root->resize(800, 700);
  create_menu();
  progress_line_started = false;
  style = QStyleFactory::create(QStringLiteral("Fusion"));
  // create gives null for a style it does not know; the style already in use then stays.
  if (style != nullptr) QApplication::setStyle(style);  // the application takes ownership
  // The folder text, the category flags and the options live in the widgets built here.
  _build_widgets();
}

FenwyrdApp::~FenwyrdApp() {
  // It reads the rules and starts runs through this object.
  delete review_window_;
  delete exclude_dialog_;
  // A reporter waiting for room in the view holds the detachable reporter's lock: release it first.
  report_.close();
  // After this no call through the reporter reaches the window. The reporter is shared, so one
  // still held by the worker outlives this object.
  worker_reporter_->detach();
  // Destroying a thread that is still joinable ends the program, so a started worker must be
  // detached or joined below. Joining an active run would keep the closing window waiting for it.
  if (!worker_.joinable()) return;
  // A finished run's worker is past its last call; an active one is abandoned where it stands.
  if (run_active_)
    worker_.detach();
  else
    worker_.join();
}

void FenwyrdApp::_build_widgets() {
  auto* frame = new QWidget(root);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(SECTION_PADDING, SECTION_PADDING, SECTION_PADDING, SECTION_PADDING);
  column->setSpacing(0);
  root->setCentralWidget(frame);

  auto* folder_section = new QGroupBox(QStringLiteral("1. 選擇要掃描的資料夾"), frame);
  auto* folder_row = new QHBoxLayout(folder_section);
  folder_row->setContentsMargins(SECTION_PADDING, SECTION_PADDING, SECTION_PADDING, SECTION_PADDING);
  folder_row->setSpacing(5);
  directory_entry = new QLineEdit(folder_section);
  folder_row->addWidget(directory_entry, 1);
  auto* browse_button = new QPushButton(QStringLiteral("瀏覽..."), folder_section);
  connect(browse_button, &QPushButton::clicked, this, [this] { select_directory(); });
  folder_row->addWidget(browse_button);
  add_section(column, folder_section, SECTION_MARGIN, SECTION_MARGIN);

  auto* category_section = new QGroupBox(QStringLiteral("2. 選擇掃描的檔案類型"), frame);
  auto* category_grid = check_box_grid(category_section, 4);
  // Boxes are shown in display order but stored at their category's index in FILE_CATEGORIES, so
  // category_vars lines up with that table. Both lists must hold the same labels: the search below
  // has no end test, and category_vars reads every pointer.
  category_boxes.assign(FILE_CATEGORIES.size(), nullptr);
  int cell = 0;
  for (const std::string& label : category_display_order()) {
    std::size_t index = 0;
    while (FILE_CATEGORIES[index].label != label) ++index;
    auto* box = new QCheckBox(QString::fromStdString(label), category_section);
    box->setChecked(true);
    // Four to a row: the fifth box, cell 4, lands in row 1, column 0.
    category_grid->addWidget(box, cell / 4, cell % 4, Qt::AlignLeft);
    category_boxes[index] = box;
    ++cell;
  }
  add_section(column, category_section, SECTION_MARGIN, SECTION_MARGIN);

  auto* option_section = new QGroupBox(QStringLiteral("3. 進階篩選與日誌選項"), frame);
  auto* option_grid = check_box_grid(option_section, 2);
  compare_dates_box = new QCheckBox(QStringLiteral("啟用嚴格日期比對 (可能錯失部分副本)"), option_section);
  show_hash_progress_box = new QCheckBox(QStringLiteral("顯示計算雜湊值的詳細進度"), option_section);
  show_duplicate_details_box = new QCheckBox(QStringLiteral("顯示找到的每組重複檔案詳情"), option_section);
  option_grid->addWidget(compare_dates_box, 0, 0, Qt::AlignLeft);
  option_grid->addWidget(show_hash_progress_box, 1, 0, Qt::AlignLeft);
  option_grid->addWidget(show_duplicate_details_box, 1, 1, Qt::AlignLeft);
  preview_box = new QCheckBox(QStringLiteral("僅預覽，不修改任何檔案"), option_section);
  option_grid->addWidget(preview_box, 2, 0, Qt::AlignLeft);
  add_section(column, option_section, SECTION_MARGIN, SECTION_MARGIN);

  // Made after the options, so that Tab reaches it after them; the arrow keys move the choice.
  auto* method_section = new QFrame(frame);
  auto* method_row = new QHBoxLayout(method_section);
  method_row->setContentsMargins(SECTION_PADDING + CELL_MARGIN_X, 0, SECTION_PADDING, 0);
  method_row->setSpacing(2 * CELL_MARGIN_X);
  method_row->addWidget(new QLabel(QStringLiteral("取代方式:"), method_section));
  link_method_button = new QRadioButton(QStringLiteral("硬連結"), method_section);
  clone_method_button = new QRadioButton(QStringLiteral("共用資料區塊 (各檔案保持獨立)"), method_section);
  auto_method_button =
      new QRadioButton(QStringLiteral("自動 (可共用時共用，否則使用硬連結)"), method_section);
  // The group makes the three buttons exclude each other, so at most one is checked.
  auto* method_group = new QButtonGroup(method_section);
  for (QRadioButton* button : {link_method_button, clone_method_button, auto_method_button}) {
    method_group->addButton(button);
    method_row->addWidget(button);
  }
  method_row->addStretch(1);
  // A choice is made up front, as clicking can only move it to another button.
  link_method_button->setChecked(true);
  add_section(column, method_section, SECTION_MARGIN, SECTION_MARGIN);

  // After the method in the tab order, before Start; the line beside it says what is in force.
  auto* exclude_section = new QFrame(frame);
  auto* exclude_row = new QHBoxLayout(exclude_section);
  exclude_row->setContentsMargins(SECTION_PADDING + CELL_MARGIN_X, 0, SECTION_PADDING, 0);
  exclude_row->setSpacing(2 * CELL_MARGIN_X);
  exclude_button = new QPushButton(QStringLiteral("排除項目(&E)..."), exclude_section);
  connect(exclude_button, &QPushButton::clicked, this, [this] { show_exclude_dialog(); });
  exclude_row->addWidget(exclude_button);
  exclude_summary_label = new QLabel(exclude_section);
  exclude_row->addWidget(exclude_summary_label, 1);
  add_section(column, exclude_section, SECTION_MARGIN, SECTION_MARGIN);
  // Made before the connection below, whose handler uses it, and after the label that its callback
  // writes to.
  rule_file_count_ = std::make_unique<RuleFileCount>(this, [this] { _show_exclude_summary(); });
  // textChanged also fires for setText, so a folder set by select_directory is counted like a
  // typed one.
  connect(directory_entry, &QLineEdit::textChanged, this,
          [this](const QString& text) { rule_file_count_->count(text); });

  auto* button_section = new QFrame(frame);
  auto* button_row = new QHBoxLayout(button_section);
  button_row->setContentsMargins(SECTION_PADDING, SECTION_PADDING + 5, SECTION_PADDING, SECTION_PADDING + 5);
  run_button = new QPushButton(QStringLiteral("開始掃描與處理"), button_section);
  connect(run_button, &QPushButton::clicked, this, [this] { start_processing(); });
  stop_button = new QPushButton(QStringLiteral("停止"), button_section);
  // There is nothing to stop until a run has started.
  stop_button->setEnabled(false);
  connect(stop_button, &QPushButton::clicked, this, [this] { ask_to_stop(); });
  button_row->addStretch(1);
  button_row->addWidget(run_button);
  button_row->addWidget(stop_button);
  button_row->addStretch(1);
  add_section(column, button_section, SECTION_MARGIN, SECTION_MARGIN);

  auto* log_section = new QGroupBox(QStringLiteral("執行日誌"), frame);
  auto* log_column = padded_column(log_section);
  // A plain-text view: a log of a hundred thousand lines still scrolls smoothly.
  log_area = new QPlainTextEdit(log_section);
  log_area->setReadOnly(true);
  // Undo history would otherwise grow with each line added to the log.
  log_area->setUndoRedoEnabled(false);
  log_area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A long path without spaces still breaks at the edge instead of running out of view.
  log_area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  log_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_column->addWidget(log_area);
  // The only section with a stretch: it takes the height gained when the window grows.
  add_section(column, log_section, SECTION_MARGIN, SECTION_MARGIN, 1);

  progress = new QProgressBar(frame);
  progress->setOrientation(Qt::Horizontal);
  progress->setTextVisible(false);
  progress->setRange(0, 100);
  progress->setValue(0);
  add_section(column, progress, 15, 5);
}

QString FenwyrdApp::target_directory() const { return directory_entry->text(); }

void FenwyrdApp::set_target_directory(const QString& text) { directory_entry->setText(text); }

// One flag per category in FILE_CATEGORIES order, whatever order the boxes have on screen.
std::vector<bool> FenwyrdApp::category_vars() const {
  std::vector<bool> values;
  for (const QCheckBox* box : category_boxes) values.push_back(box->isChecked());
  return values;
}

bool FenwyrdApp::compare_dates_var() const { return compare_dates_box->isChecked(); }

bool FenwyrdApp::show_hash_progress_var() const { return show_hash_progress_box->isChecked(); }

bool FenwyrdApp::show_duplicate_details_var() const { return show_duplicate_details_box->isChecked(); }

bool FenwyrdApp::preview_var() const { return preview_box->isChecked(); }

// Hard links are the fallback when neither of the other two buttons is checked.
ReplaceMethod FenwyrdApp::replace_method_var() const {
  if (clone_method_button->isChecked()) return ReplaceMethod::clone;
  if (auto_method_button->isChecked()) return ReplaceMethod::automatic;
  return ReplaceMethod::link;
}

void FenwyrdApp::select_directory() {
  const QString chosen = dialogs.choose_folder(root);
  // A cancelled chooser leaves the entry as it was.
  if (chosen.isEmpty()) return;
  const auto normalised = normalise_path(path_from_text(chosen.toStdString()));
  set_target_directory(QString::fromStdString(path_display_text(normalised)));
}

}  // namespace fenwyrd
