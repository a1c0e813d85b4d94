#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModel>

#include "app/plan_stub.hpp"

namespace fenwyrd {

// The review window's tree over a plan: one row per digest group, below it one row per file in
// scan order. The plan itself holds every choice (kept file, each duplicate's link), so saving
// it saves what the tree shows; the model adds a few numbers per group, nothing per file.
class PlanModel : public QAbstractItemModel {
 public:
  enum Column { file_column, folder_column, size_column, modified_column, outcome_column, column_count };

  explicit PlanModel(std::shared_ptr<Plan> plan, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const std::shared_ptr<Plan>& plan() const { return plan_; }
  // The group and the file a row stands for; a group's row has no file.
  const PlannedGroup* group_of(const QModelIndex& index) const;
  const PlannedFile* file_of(const QModelIndex& index) const;

  // The file's row becomes its group's kept file, the owner rule applied again for the group.
  // False for a group's row or the kept file's own.
  bool make_kept(const QModelIndex& index);
  // Every group's kept file chosen again by the rules; groups of files smaller than
  // min_size_bytes link nothing.
  void apply_rules(const KeepRules& rules, std::uint64_t min_size_bytes);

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
  GroupTotals _count(const PlannedGroup& group) const;
  void _recount(std::size_t group_row);
  void _group_changed(std::size_t group_row);

  std::shared_ptr<Plan> plan_;
  std::vector<GroupTotals> totals_;
  std::uint64_t selected_count_ = 0;
  std::uint64_t selected_bytes_ = 0;
};

// Whether carrying out the plan may link this file to its group's kept file at all.
bool may_be_linked(const PlannedGroup& group, std::size_t file);

// Sizes as the window shows them, in MB with two decimals as the log's summary.
QString megabytes_text(std::uint64_t bytes);

}  // namespace fenwyrd
