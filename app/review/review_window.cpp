/*
 * Builds the dialog that shows a duplicate plan as a tree and lets the user change it, apply it,
 * save it or open another. Choices are written through the model into the shared plan, and the
 * labels and buttons are then drawn again from the model. Keep rules go the other way:
 * _rules_changed collects them from the widgets, stores them with the app and has the model choose
 * again. Thumbnails and plan files are handled on threads of their own, which post their results
 * through the mailbox. At the end, the app opens the window for its last plan or reuses the one it
 * has.
 */
#include "app/review/review_window.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRunnable>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/fenwyrd_app.hpp"
#include "app/mailbox.hpp"
#include "app/own_thread.hpp"
#include "app/review/plan_model.hpp"
#include "base/atomic_file_write.hpp"
#include "base/path_text.hpp"

namespace fenwyrd {

// The thumbnail jobs report through it.
class ThumbnailMailbox : public Mailbox {
 public:
  using Mailbox::Mailbox;
  // The newest thumbnail asked for: an older request still waiting for a thread reads nothing.
  std::atomic<std::uint64_t> latest_request{0};
};

namespace {

// In pixels, both the side of the square label and the limit read_thumbnail shrinks to. The two
// have to agree, or a picture would no longer fit its label.
constexpr int THUMBNAIL_SIZE = 200;

// Each job on a thread of its own, away from the UI thread: handed over by the thread's start,
// which the thread sanitizer sees (Qt's pool hands over inside Qt, which it cannot), and a slow
// disk under one file holds up no other job. The job reaches the window only through its mailbox.
const QString KEEP_RULE_TEXTS[] = {QStringLiteral("依掃描順序"), QStringLiteral("最舊的檔案"),
                                   QStringLiteral("最新的檔案"), QStringLiteral("路徑最短的檔案")};

// The rows of the preferred folder list hold this text, and _rules_changed turns it back into
// paths with path_from_text, so the two conversions have to stay each other's inverse.
QString display_text(const std::filesystem::path& path) {
  return QString::fromStdString(path_display_text(path));
}

// The image scaled while it is read, so a large picture never sits in memory whole; null when
// the file is no image Qt reads.
QImage read_thumbnail(const QString& path) {
  QImageReader reader(path);
  // Turns the picture as its orientation tag says. The limit is a square, so it makes no
  // difference that the size below is the one before turning.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // Only shrinks: 4000 by 3000 becomes 200 by 150, while 120 by 90 stays as it is. A format that
  // cannot tell its size beforehand gives an invalid one and is read unscaled.
  if (size.isValid() && (size.width() > THUMBNAIL_SIZE || size.height() > THUMBNAIL_SIZE))
    reader.setScaledSize(size.scaled(THUMBNAIL_SIZE, THUMBNAIL_SIZE, Qt::KeepAspectRatio));
  return reader.read();
}

// A box the user cannot change is drawn disabled, while its row stays one that can be current.
class PlanItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base has to run first, since it sets HasCheckIndicator from the model's data. Only this
    // copy of the option is changed; the model's flags still leave the row enabled.
    QStyledItemDelegate::initStyleOption(option, index);
    if ((option->features & QStyleOptionViewItem::HasCheckIndicator) &&
        !(index.flags() & Qt::ItemIsUserCheckable))
      option->state &= ~QStyle::State_Enabled;
  }
};

// The letter after & in the text becomes an Alt key that moves the focus to the buddy, which a
// label can do only with a buddy set. The parent owns the label.
QLabel* buddy_label(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

// The widgets have to exist before show_plan, which fills them and creates the first model. The
// mailbox is shared because running jobs hold it too and may outlast the window.
ReviewWindow::ReviewWindow(FenwyrdApp& app, std::shared_ptr<RunPlan> plan)
    : QDialog(app.root), app_(app), mailbox_(std::make_shared<ThumbnailMailbox>(this)) {
  setWindowTitle(QStringLiteral("檢視重複檔案"));
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setModal(false);
  setSizeGripEnabled(true);
  QSize size(900, 700);
  // On a screen with 800 by 600 available the window opens at that size, on a larger one at 900 by
  // 700. Without any screen the wished size stands.
  if (const QScreen* screen =
          app.root->screen() != nullptr ? app.root->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableSize());
  resize(size);
  // The button calls through this member at each click, so another function assigned later takes
  // effect.
  open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  _build_widgets();
  show_plan(std::move(plan));
}

// Closed before the members go, because posted results capture the bare window pointer and use its
// members.
ReviewWindow::~ReviewWindow() { mailbox_->close(); }

void ReviewWindow::_build_widgets() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);

  // Top to bottom is also the tab order: the widgets are made in it.
  auto* rules = new QGridLayout;
  keep_rule_box = new QComboBox(this);
  for (const QString& text : KEEP_RULE_TEXTS) keep_rule_box->addItem(text);
  rules->addWidget(buddy_label(QStringLiteral("保留規則(&R):"), keep_rule_box, this), 0, 0);
  rules->addWidget(keep_rule_box, 0, 1, Qt::AlignLeft);

  prefer_list = new QListWidget(this);
  prefer_list->setMaximumHeight(80);
  rules->addWidget(buddy_label(QStringLiteral("優先保留這些資料夾中的檔案(&P):"), prefer_list, this), 1, 0,
                   Qt::AlignTop);
  rules->addWidget(prefer_list, 1, 1);
  auto* folder_buttons = new QVBoxLayout;
  add_folder_button = new QPushButton(QStringLiteral("新增(&N)..."), this);
  remove_folder_button = new QPushButton(QStringLiteral("移除(&M)"), this);
  up_button = new QPushButton(QStringLiteral("上移(&U)"), this);
  down_button = new QPushButton(QStringLiteral("下移(&D)"), this);
  for (QPushButton* button : {add_folder_button, remove_folder_button, up_button, down_button}) {
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the filter box
    // would then press one of them.
    button->setAutoDefault(false);
    folder_buttons->addWidget(button);
  }
  folder_buttons->addStretch(1);
  rules->addLayout(folder_buttons, 1, 2);

  min_size_box = new QSpinBox(this);
  // The upper end is 2^30 KB, which still fits the box's int. In bytes it is 2^40, so
  // _rules_changed widens the value to 64 bits before multiplying.
  min_size_box->setRange(0, 1 << 30);
  rules->addWidget(buddy_label(QStringLiteral("最小檔案大小 (KB)(&Z):"), min_size_box, this), 2, 0);
  rules->addWidget(min_size_box, 2, 1, Qt::AlignLeft);
  filter_box = new QLineEdit(this);
  filter_box->setClearButtonEnabled(true);
  rules->addWidget(buddy_label(QStringLiteral("篩選(&T):"), filter_box, this), 3, 0);
  rules->addWidget(filter_box, 3, 1, 1, 2);
  rules->setColumnStretch(1, 1);
  column->addLayout(rules);

  tree = new QTreeView(this);
  // Lets the view measure one row instead of all of them, which matters with many groups. It holds
  // only as long as no row is taller than the others.
  tree->setUniformRowHeights(true);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setAllColumnsShowFocus(true);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  tree->setItemDelegate(new PlanItemDelegate(tree));
  tree->installEventFilter(this);
  tree->header()->setSectionsClickable(true);
  tree->header()->setSortIndicatorShown(true);
  // Section -1 shows no arrow: until a column is chosen the groups stand in scanning order.
  tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
  column->addWidget(tree, 1);

  make_kept_action_ = new QAction(QStringLiteral("設為保留的檔案(&K)"), this);
  make_kept_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  // The action belongs to the tree, so Ctrl+K works only while the tree or a child of it has the
  // focus, unlike the sorting keys below, which work in the whole window.
  make_kept_action_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(make_kept_action_, &QAction::triggered, this, [this] { make_current_kept(); });
  tree->addAction(make_kept_action_);
  // The header takes no focus: each column that orders the groups has a key, as its tooltip says.
  for (int section = 0; section < PlanModel::column_count; ++section) {
    // The digit is the column's position plus one, so size_column, at 2, gets Ctrl+3. A column
    // without an order leaves a gap in the digits instead of shifting those after it.
    if (!PlanModel::sorts_by(section)) continue;
    auto* sort = new QAction(this);
    sort->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + section)));
    sort->setShortcutContext(Qt::WindowShortcut);
    connect(sort, &QAction::triggered, this, [this, section] { sort_by_column(section); });
    addAction(sort);
  }

  auto* row_buttons = new QHBoxLayout;
  make_kept_button = new QPushButton(QStringLiteral("設為保留的檔案(&K)"), this);
  make_kept_button->setAutoDefault(false);
  connect(make_kept_button, &QPushButton::clicked, this, [this] { make_current_kept(); });
  row_buttons->addWidget(make_kept_button);
  totals_label = new QLabel(this);
  row_buttons->addWidget(totals_label, 1);
  column->addLayout(row_buttons);

  auto* preview = new QHBoxLayout;
  thumbnail_label = new QLabel(this);
  thumbnail_label->setFixedSize(THUMBNAIL_SIZE, THUMBNAIL_SIZE);
  thumbnail_label->setAlignment(Qt::AlignCenter);
  preview->addWidget(thumbnail_label);
  auto* details = new QVBoxLayout;
  details_label = new QLabel(this);
  details_label->setWordWrap(true);
  details_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  details_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details->addWidget(details_label, 1);
  open_folder_button = new QPushButton(QStringLiteral("開啟所在資料夾(&F)"), this);
  open_folder_button->setAutoDefault(false);
  details->addWidget(open_folder_button, 0, Qt::AlignLeft);
  preview->addLayout(details, 1);
  column->addLayout(preview);

  auto* buttons = new QHBoxLayout;
  apply_button = new QPushButton(QStringLiteral("套用所選(&A)"), this);
  save_button = new QPushButton(QStringLiteral("另存計畫(&S)..."), this);
  open_plan_button = new QPushButton(QStringLiteral("開啟計畫(&O)..."), this);
  close_button = new QPushButton(QStringLiteral("關閉(&C)"), this);
  buttons->addWidget(apply_button);
  buttons->addStretch(1);
  for (QPushButton* button : {apply_button, save_button, open_plan_button, close_button}) {
    button->setAutoDefault(false);
    // apply_button is already in the layout, left of the stretch; it is in this loop only for the
    // auto-default setting.
    if (button != apply_button) buttons->addWidget(button);
  }
  column->addLayout(buttons);

  // Set before the signals are connected: valueChanged would otherwise call _rules_changed while
  // there is no model yet.
  min_size_box->setValue(static_cast<int>(app_.review_rules.min_size_kb));

  // This signal also comes when code sets the index, which is why show_plan blocks it.
  connect(keep_rule_box, &QComboBox::currentIndexChanged, this, [this] { _rules_changed(); });
  connect(min_size_box, &QSpinBox::valueChanged, this, [this] { _rules_changed(); });
  connect(add_folder_button, &QPushButton::clicked, this, [this] { add_preferred_folder(); });
  connect(remove_folder_button, &QPushButton::clicked, this, [this] { remove_preferred_folder(); });
  connect(up_button, &QPushButton::clicked, this, [this] { move_preferred_folder(-1); });
  connect(down_button, &QPushButton::clicked, this, [this] { move_preferred_folder(1); });
  // Choosing another row changes no rule, only which of the folder buttons make sense. Adding,
  // removing and moving call _rules_changed themselves.
  connect(prefer_list, &QListWidget::currentRowChanged, this, [this] { _update_buttons(); });
  connect(open_folder_button, &QPushButton::clicked, this, [this] {
    if (const std::filesystem::path* path = model_->path_of(tree->currentIndex()))
      open_folder(display_text(path->parent_path()));
  });
  connect(apply_button, &QPushButton::clicked, this, [this] { apply_selected(); });
  connect(save_button, &QPushButton::clicked, this, [this] { save_plan(); });
  connect(open_plan_button, &QPushButton::clicked, this, [this] { open_plan(); });
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  connect(filter_box, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The filter can hide the current row and changes the number of groups shown, so the totals
    // and the details are both renewed, though the selected count still covers every group.
    model_->set_filter(text);
    _show_totals();
    _show_current();
  });
  connect(tree->header(), &QHeaderView::sectionClicked, this,
          [this](int section) { sort_by_column(section); });
  connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    // The position is in the viewport's coordinates, not the tree's, whose header lies above it;
    // indexAt expects the same ones.
    show_row_menu(tree->indexAt(position), tree->viewport()->mapToGlobal(position));
  });
}

void ReviewWindow::sort_by_column(int column) {
  if (PlanModel::sorts_by(column)) {
    // The first click puts the largest first, and for the paths the first in order.
    const Qt::SortOrder first = column == PlanModel::folder_column ? Qt::AscendingOrder : Qt::DescendingOrder;
    // Starting from another column, clicks on the size column give descending, ascending,
    // descending. A click on the folder column then starts at ascending.
    sort_order_ = column != sort_column_              ? first
                  : sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                      : Qt::AscendingOrder;
    sort_column_ = column;
    model_->sort(sort_column_, sort_order_);
  }
  // The header flips its own arrow on a click, also over a column that orders nothing.
  tree->header()->setSortIndicator(sort_column_, sort_order_);
  // Sorting moves whole groups, and the current row may have ended up outside the visible part.
  if (tree->currentIndex().isValid()) tree->scrollTo(tree->currentIndex());
}

// The keys that open a menu open the current row's, whether the system makes them a menu
// request first or leaves them keys; the request from the keys itself then goes to the open menu.
bool ReviewWindow::eventFilter(QObject* watched, QEvent* event) {
  // The filter is installed while the widgets are built, before the first model exists, so events
  // can arrive without one.
  if (watched == tree && model_ != nullptr) {
    bool menu_key = false;
    if (event->type() == QEvent::ContextMenu)
      menu_key = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    else if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      menu_key =
          key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    }
    if (menu_key) {
      const QModelIndex current = tree->currentIndex();
      // Without a current row the rectangle is empty, and the menu opens at the viewport's top
      // left corner.
      const QRect row = tree->visualRect(current);
      show_row_menu(current, tree->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0)));
      // Consumed here, so the tree does not handle the same key or request a second time.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Opens the menu for a file's row, a group's row or no row; without a file its entries are
// disabled. The returned menu deletes itself on closing, so a caller must not keep the pointer
// beyond that.
QMenu* ReviewWindow::show_row_menu(const QModelIndex& index, const QPoint& global_position) {
  // The entries act on the tree's current row, not on the index given here, so the row clicked has
  // to become current first.
  if (index.isValid() && index != tree->currentIndex()) tree->setCurrentIndex(index);
  const bool file = model_->path_of(index) != nullptr;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // An entry of its own: disabling the shared action would take its key away after the menu.
  QAction* make_kept = menu->addAction(QStringLiteral("設為保留的檔案(&K)\t") +
                                       make_kept_action_->shortcut().toString(QKeySequence::NativeText));
  // The text after the tab only displays the key. The entry has no shortcut itself, so Ctrl+K
  // stays with make_kept_action_ alone.
  make_kept->setEnabled(file && !model_->is_kept(index));
  connect(make_kept, &QAction::triggered, this, [this] { make_current_kept(); });
  menu->addSeparator();
  QAction* leave_out = menu->addAction(QStringLiteral("不處理此資料夾中的重複檔案"));
  QAction* only = menu->addAction(QStringLiteral("只處理此資料夾中的重複檔案"));
  leave_out->setEnabled(file);
  only->setEnabled(file);
  connect(leave_out, &QAction::triggered, this, [this] { untick_current_folder(true); });
  connect(only, &QAction::triggered, this, [this] { untick_current_folder(false); });
  // Not exec: the event loop the caller is in goes on, and the menu goes when it closes.
  menu->popup(global_position, file ? leave_out : nullptr);
  return menu;
}

// With /a/b/x.jpg current the folder is /a/b. Inside true unticks duplicates there and in /a/b/c,
// and leaves /a/z; inside false does the reverse. A group's row has no path and changes nothing.
void ReviewWindow::untick_current_folder(bool inside) {
  if (const std::filesystem::path* path = model_->path_of(tree->currentIndex()))
    model_->untick_folder(path->parent_path(), inside);
}

void ReviewWindow::show_plan(std::shared_ptr<RunPlan> plan) {
  PlanModel* previous = model_;
  model_ = new PlanModel(std::move(plan), this);
  model_->on_totals_changed = [this] { _show_totals(); };
  const KeepRules& rules = model_->plan()->options.keep_rules;
  {
    // The box would otherwise report a change and _rules_changed would choose the kept files
    // again, overwriting the choices the plan came with.
    const QSignalBlocker keep_rule_quiet(keep_rule_box);
    // The enum's value serves as the row number here and is cast back in _rules_changed, so
    // KEEP_RULE_TEXTS has to follow the order of KeepRule.
    keep_rule_box->setCurrentIndex(static_cast<int>(rules.keep));
  }
  prefer_list->clear();
  for (const auto& folder : rules.prefer) prefer_list->addItem(display_text(folder));
  if (prefer_list->count() > 0) prefer_list->setCurrentRow(0);
  // The view moves to the new model before the old one is deleted, so it never points to a deleted
  // model.
  tree->setModel(model_);
  delete previous;
  // The order and the filter chosen go on over the other plan.
  if (sort_column_ >= 0) model_->sort(sort_column_, sort_order_);
  if (!filter_box->text().isEmpty()) model_->set_filter(filter_box->text());
  // Section settings need the header to have its sections, which it gets from the model.
  tree->header()->setSectionResizeMode(PlanModel::folder_column, QHeaderView::Stretch);
  tree->header()->setStretchLastSection(false);
  tree->setColumnWidth(PlanModel::file_column, 220);
  // Setting a model gives the view a new selection model, so this connection has to be made again
  // for each plan.
  connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { _show_current(); });
  // An empty plan, or a filter kept from the previous one that matches nothing, leaves no row to
  // select.
  if (model_->rowCount() > 0) {
    tree->expand(model_->index(0, 0));
    // Row 0 inside a group is its kept file, so the window opens on the first group's kept file
    // with its details.
    tree->setCurrentIndex(model_->index(0, 0, model_->index(0, 0)));
  }
  // The groups are what the window is for: the keys go to them first.
  tree->setFocus();
  _show_totals();
  // Called outright as well, because with no rows no current row changes, and the previous plan's
  // details would stay.
  _show_current();
}

// Over every group, shown or not: what applying the plan would link.
QString ReviewWindow::totals_text() const {
  QString text = QStringLiteral("已選擇 %1 個重複檔案，可節省 %2 MB。")
                     .arg(model_->selected_count())
                     .arg(megabytes_text(model_->selected_bytes()));
  if (model_->filtered())
    text += QStringLiteral("(顯示 %1 組，共 %2 組)").arg(model_->shown_count()).arg(model_->group_count());
  return text;
}

void ReviewWindow::_show_totals() {
  totals_label->setText(totals_text());
  _update_buttons();
}

// Works out every state afresh, so it can be called after any change. With three folders and row 2
// current, up is enabled and down is not, as 2 + 1 is not below 3. No current folder is row -1,
// which disables all three.
void ReviewWindow::_update_buttons() {
  const int row = prefer_list->currentRow();
  remove_folder_button->setEnabled(row >= 0);
  up_button->setEnabled(row > 0);
  down_button->setEnabled(row >= 0 && row + 1 < prefer_list->count());
  const QModelIndex current = tree->currentIndex();
  const bool file = model_ != nullptr && model_->path_of(current) != nullptr;
  make_kept_button->setEnabled(file && !model_->is_kept(current));
  open_folder_button->setEnabled(file);
  apply_button->setEnabled(model_ != nullptr && model_->selected_count() > 0 && !app_.run_active());
}

void ReviewWindow::_rules_changed() {
  ReviewRules& held = app_.review_rules;
  // An empty choice is index -1 and counts as the first rule.
  held.keep.keep = static_cast<KeepRule>(std::max(0, keep_rule_box->currentIndex()));
  held.keep.prefer.clear();
  for (int row = 0; row < prefer_list->count(); ++row)
    held.keep.prefer.push_back(path_from_text(prefer_list->item(row)->text().toStdString()));
  held.min_size_kb = static_cast<std::uint64_t>(min_size_box->value());
  // The box counts in units of 1024 bytes: 100 becomes 102400.
  model_->apply_rules(held.keep, held.min_size_kb * 1024);
  // Another file may now stand at the current row although the row itself did not change, so the
  // details are read again.
  _show_current();
}

// The current row follows the file to the kept file's place at the top of its group.
void ReviewWindow::make_current_kept() {
  const QModelIndex current = tree->currentIndex();
  // Refused for a group's row and for the file already kept; then the current row stays where it
  // is.
  if (!model_->make_kept(current)) return;
  tree->setCurrentIndex(current.siblingAtRow(0));
  _show_current();
}

void ReviewWindow::add_preferred_folder() {
  const QString chosen = app_.dialogs.choose_folder(this);
  if (chosen.isEmpty()) return;
  // Normalised before the comparison, so one folder written in two ways is not listed twice.
  const QString folder = display_text(normalise_path(path_from_text(chosen.toStdString())));
  if (!prefer_list->findItems(folder, Qt::MatchExactly).isEmpty()) return;
  prefer_list->addItem(folder);
  prefer_list->setCurrentRow(prefer_list->count() - 1);
  _rules_changed();
}

void ReviewWindow::remove_preferred_folder() {
  const int row = prefer_list->currentRow();
  if (row < 0) return;
  // takeItem hands the item over to the caller, and the list no longer deletes it.
  delete prefer_list->takeItem(row);
  _rules_changed();
}

void ReviewWindow::move_preferred_folder(int step) {
  const int row = prefer_list->currentRow();
  const int target = row + step;
  // Moving the first folder up or the last one down leaves the list as it is, as does having no
  // current row.
  if (row < 0 || target < 0 || target >= prefer_list->count()) return;
  QListWidgetItem* item = prefer_list->takeItem(row);
  // The target needs no correction for the row taken out: with three folders, moving row 1 down
  // leaves two, and inserting at 2 puts it last.
  prefer_list->insertItem(target, item);
  prefer_list->setCurrentRow(target);
  _rules_changed();
}

bool ReviewWindow::thumbnail_shown() const { return !thumbnail_label->pixmap().isNull(); }

// The details come from the plan, never from the disk; only the image is read, on a thread of its own.
void ReviewWindow::_show_current() {
  _update_buttons();
  thumbnail_label->clear();
  // Counted up for a group's row too, so that a thumbnail still being read for the previous file
  // cannot appear beside the group. The window compares its own counter; the jobs compare the
  // atomic copy in the mailbox.
  const std::uint64_t request = ++thumbnail_request_;
  mailbox_->latest_request = request;
  const QModelIndex current = tree->currentIndex();
  const std::filesystem::path* file = model_->path_of(current);
  if (file == nullptr) {
    const ReportedGroup* group = model_->group_of(current);
    details_label->setText(group == nullptr ? QString()
                                            : QStringLiteral("共 %1 個檔案，每個 %2 MB\nSHA-256: %3")
                                                  .arg(group->duplicates.size() + 1)
                                                  .arg(megabytes_text(group->size))
                                                  .arg(QString::fromStdString(group->digest)));
    return;
  }
  const FileStatus& status = *model_->status_of(current);
  const QString path = display_text(*file);
  details_label->setText(QStringLiteral("%1\n大小: %2 位元組\n修改時間: %3")
                             .arg(path)
                             .arg(status.size)
                             .arg(QDateTime::fromSecsSinceEpoch(status.modified_seconds)
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
  const QString native = QDir::fromNativeSeparators(path);
  start_own_thread([mailbox = mailbox_, native, request, this] {
    // When the user runs through many rows, jobs that start late find a newer number here and
    // never open their file.
    if (mailbox->latest_request != request) return;
    // A QImage may be made on any thread; the QPixmap is made only in the posted function.
    QImage image = read_thumbnail(native);
    // The label was cleared when the row changed, so a file that is no image simply leaves it
    // empty.
    if (image.isNull()) return;
    mailbox->post([this, request, image = std::move(image)] {
      // A later row's request supersedes this one.
      if (request == thumbnail_request_) thumbnail_label->setPixmap(QPixmap::fromImage(image));
    });
  });
}

// The window hands its plan to the run and goes: what it showed is being carried out.
void ReviewWindow::apply_selected() {
  // Asked again because the button's state dates from the last update, and a run may have started
  // since.
  if (app_.run_active() || model_->selected_count() == 0) return;
  const std::shared_ptr<RunPlan> plan = model_->plan();
  // If the run does not start, the window stays open with the plan and its choices.
  if (!app_.start_apply(plan)) return;
  // Forgotten so that show_review_window does not offer a plan already being carried out. A
  // different plan that has become the last one in the meantime is left alone.
  if (app_.last_plan == plan) app_.last_plan.reset();
  close();
}

// The text is made here, from the plan as it stands; only the writing goes to a thread of its own.
void ReviewWindow::save_plan() {
  const QString chosen = app_.dialogs.choose_plan_file(this, true);
  if (chosen.isEmpty()) return;
  const QString path = QDir::toNativeSeparators(chosen);
  // Shared and constant: the job keeps the text alive, and ticking further boxes during the write
  // cannot change what is written.
  auto text = std::make_shared<const std::string>(run_plan_text(*model_->plan()));
  start_own_thread([mailbox = mailbox_, text, path, this] {
    // An empty result means success; otherwise it holds the message to show.
    const std::optional<std::string> failure =
        replace_file_content(path_from_text(path.toStdString()), *text);
    mailbox->post([this, failure, path] {
      if (failure)
        app_.dialogs.show_error(this, QStringLiteral("錯誤"),
                                QStringLiteral("儲存計畫失敗: ") + QString::fromStdString(*failure));
      else
        app_.dialogs.show_information(this, QStringLiteral("成功"),
                                      QStringLiteral("計畫已成功儲存至:\n") + path);
    });
  });
}

// Read and checked on a thread of its own: a plan is outside input, and a large one takes a while.
void ReviewWindow::open_plan() {
  const QString chosen = app_.dialogs.choose_plan_file(this, false);
  if (chosen.isEmpty()) return;
  const QString path = QDir::toNativeSeparators(chosen);
  start_own_thread([mailbox = mailbox_, path, this] {
    std::ifstream in(path_from_text(path.toStdString()), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QString failure;
    std::shared_ptr<RunPlan> plan;
    // A file that could not be opened is neither good nor at its end. An empty file does open, and
    // its empty text is left to read_run_plan to judge.
    if (!in.good() && !in.eof()) {
      failure = QStringLiteral("無法讀取計畫: ") + path;
    } else {
      PlanReading reading = read_run_plan(text);
      if (reading.plan)
        plan = std::make_shared<RunPlan>(std::move(*reading.plan));
      else
        failure = QStringLiteral("無法使用計畫 %1: %2")
                      .arg(path, QString::fromStdString(plan_refusal_text(reading.refusal)));
    }
    // Either the plan is set or the failure text is. The window and the app's last plan are
    // touched only in the posted function, not by the reading thread.
    mailbox->post([this, plan, failure] {
      // After a failure the plan shown so far stays, with all its choices.
      if (!plan) {
        app_.dialogs.show_error(this, QStringLiteral("錯誤"), failure);
        return;
      }
      // Stored with the app as well, so that show_review_window finds the same plan in the window
      // and does not load it again.
      app_.last_plan = plan;
      show_plan(plan);
    });
  });
}

}  // namespace fenwyrd

namespace fenwyrd {

// Keeps one window and brings it to the front. Plans are compared by pointer: only another plan
// object is loaded, so asking again for the same one keeps the current row and the opened groups.
void FenwyrdApp::show_review_window() {
  if (!last_plan) {
    dialogs.show_information(root, QStringLiteral("檢視重複檔案"), QStringLiteral("沒有可檢視的預覽結果。"));
    return;
  }
  if (review_window_ == nullptr)
    review_window_ = new ReviewWindow(*this, last_plan);
  else if (review_window_->model()->plan() != last_plan)
    review_window_->show_plan(last_plan);
  review_window_->show();
  // Showing a window that is already visible does not lift it, so it is raised and activated in
  // case it lies behind another.
  review_window_->raise();
  review_window_->activateWindow();
}

}  // namespace fenwyrd
