#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModel>

#include "base/path_text.hpp"
#include "scan/plan/run_plan.hpp"

namespace fenwyrd {

// The review window's tree over a plan: one row per digest group, below it the kept file and
// then its duplicates. The plan itself holds every choice (kept file, each duplicate's link), so
// saving it saves what the tree shows; the model adds a few numbers per group and the scanning
// position of each file, which the rules fall back on.
class PlanModel : public QAbstractItemModel {
 public:
  enum Column { file_column, folder_column, size_column, modified_column, outcome_column, column_count };

  explicit PlanModel(std::shared_ptr<RunPlan> plan, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // The groups by the column's number (file count, size, what can be freed) or by their kept
  // file's path; -1 or a column without an order: scanning order. Ties keep scanning order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  static bool sorts_by(int column);
  // Only the groups with a path that holds the text; empty: every group.
  void set_filter(const QString& text);
  bool filtered() const { return filtered_; }
  std::size_t shown_count() const { return shown_.size(); }
  std::size_t group_count() const { return plan_->report.groups.size(); }

  const std::shared_ptr<RunPlan>& plan() const { return plan_; }
  // The group a row stands for or belongs to, and the file's path and status; a group's row
  // has no file.
  const ReportedGroup* group_of(const QModelIndex& index) const;
  const std::filesystem::path* path_of(const QModelIndex& index) const;
  const FileStatus* status_of(const QModelIndex& index) const;
  bool is_kept(const QModelIndex& index) const;

  // The file's row becomes its group's kept file, the owner rule applied again for the group.
  // False for a group's row or the kept file's own.
  bool make_kept(const QModelIndex& index);
  // Every group's kept file chosen again by the rules; groups of files smaller than
  // min_size_bytes link nothing.
  void apply_rules(const KeepRules& rules, std::uint64_t min_size_bytes);
  // Every duplicate at or below the folder, in every group shown or not, unticked; with
  // inside false, every duplicate elsewhere. The kept files stay.
  void untick_folder(const std::filesystem::path& folder, bool inside);

  // The ticked duplicates over every group, and what linking them frees.
  std::uint64_t selected_count() const { return selected_count_; }
  std::uint64_t selected_bytes() const { return selected_bytes_; }

  // Called whenever the totals may have moved.
  std::function<void()> on_totals_changed;

 private:
  struct GroupTotals {
    std::uint32_t ticked = 0;
    std::uint64_t freed = 0;
  };
  GroupTotals _count(const ReportedGroup& group) const;
  void _recount(std::size_t group_row);
  void _group_changed(std::size_t group_row);
  void _keep(std::size_t group_row, std::size_t file);
  void _swap_places(std::size_t group_row, std::size_t file);
  void _restore_scanning_order(std::size_t group_row);
  bool _matches(const ReportedGroup& group) const;
  void _show_groups();

  std::shared_ptr<RunPlan> plan_;
  std::vector<GroupTotals> totals_;
  // The groups by position in the plan, in the order chosen; those of them the filter shows,
  // each at its row; and each group's row, or NOT_SHOWN.
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> shown_;
  std::vector<std::uint32_t> row_of_;
  std::vector<char> matching_;
  PathTextSearch search_{std::string()};
  QString filter_text_;
  bool filtered_ = false;
  // Per file, in the plan's order (kept file first): where the preview met it. first_file_
  // tells where each group's entries begin.
  std::vector<std::uint32_t> scanning_position_;
  std::vector<std::size_t> first_file_;
  // By scanning position, each file's path absolute and normalised, once a preferred folder asks.
  std::vector<std::filesystem::path::string_type> normalised_texts_;
  std::uint64_t selected_count_ = 0;
  std::uint64_t selected_bytes_ = 0;
};

// Whether carrying out the plan may link the duplicate at all: what the preview foresaw, or the
// owner rule and the devices after another kept file was chosen, say it would be linked.
bool may_be_linked(const ReportedDuplicate& duplicate);

// Sizes as the window shows them, in MB with two decimals as the log's summary.
QString megabytes_text(std::uint64_t bytes);

}  // namespace fenwyrd
