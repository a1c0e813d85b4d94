#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

#include "scan/plan/run_plan.hpp"
#include "scan/scan_options.hpp"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace fenwyrd {

class FenwyrdApp;
class PlanModel;
class ThumbnailMailbox;

// The rules the review window offers, held for the runs started later until the program ends.
struct ReviewRules {
  KeepRules keep;
  std::uint64_t min_size_kb = 0;
};

// What a preview found, every group with its kept file and its duplicates, before anything is
// linked. Not modal: the main window's log stays readable beside it.
class ReviewWindow : public QDialog {
 public:
  ReviewWindow(FenwyrdApp& app, std::shared_ptr<RunPlan> plan);
  ~ReviewWindow() override;
  ReviewWindow(const ReviewWindow&) = delete;
  ReviewWindow& operator=(const ReviewWindow&) = delete;

  // Shows another plan as it stands, its own rules in the rule widgets.
  void show_plan(std::shared_ptr<RunPlan> plan);
  // The row's file becomes its group's kept file.
  void make_current_kept();
  void add_preferred_folder();
  void remove_preferred_folder();
  void move_preferred_folder(int step);
  void apply_selected();
  void save_plan();
  void open_plan();
  // A click on the column's header, or its key: the groups by that column, again the other way.
  void sort_by_column(int column);
  // The menu of the row, beside it: what the mouse and the menu keys open.
  QMenu* show_row_menu(const QModelIndex& index, const QPoint& global_position);
  // The current row's folder: every duplicate at or below it unticked, or every other one.
  void untick_current_folder(bool inside);

  PlanModel* model() const { return model_; }
  // "已選擇 {n} 個重複檔案，可節省 {saved_mb} MB。"
  QString totals_text() const;
  // The image shown for the current row, when its reading has come back.
  bool thumbnail_shown() const;

  // Replaced by tests: the desktop's file manager at the folder.
  std::function<void(const QString& folder)> open_folder;

  QTreeView* tree = nullptr;
  QComboBox* keep_rule_box = nullptr;
  QListWidget* prefer_list = nullptr;
  QPushButton* add_folder_button = nullptr;
  QPushButton* remove_folder_button = nullptr;
  QPushButton* up_button = nullptr;
  QPushButton* down_button = nullptr;
  QSpinBox* min_size_box = nullptr;
  QLineEdit* filter_box = nullptr;
  QPushButton* make_kept_button = nullptr;
  QLabel* totals_label = nullptr;
  QLabel* thumbnail_label = nullptr;
  QLabel* details_label = nullptr;
  QPushButton* open_folder_button = nullptr;
  QPushButton* apply_button = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* open_plan_button = nullptr;
  QPushButton* close_button = nullptr;

 private:
  void _build_widgets();
  void _rules_changed();
  void _show_totals();
  void _show_current();
  void _update_buttons();
  bool eventFilter(QObject* watched, QEvent* event) override;

  FenwyrdApp& app_;
  PlanModel* model_ = nullptr;
  std::shared_ptr<ThumbnailMailbox> mailbox_;
  std::uint64_t thumbnail_request_ = 0;
  QAction* make_kept_action_ = nullptr;
  int sort_column_ = -1;  // scanning order until a column is chosen
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace fenwyrd
