/*
 * Presents a shared plan as a two-level Qt tree and writes the user's choices straight back into
 * that plan. An index's internal id tells a group's row from a file's row and names the file's
 * group; index, parent, group_of and file_of all rely on that one scheme. Savings are cached per
 * group and summed over the plan, so an edit changes the plan first, recounts next and signals the
 * view last, because data reads the cached numbers. The callback for moved totals runs after the
 * signals.
 */
#include "app/plan_model.hpp"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>

#include <QDateTime>
#include <QFont>

#include "base/path_text.hpp"
#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

namespace {

// A group's row carries no file: its children's internal id is the group's row plus one.
constexpr quintptr GROUP_ROW_ID = 0;

QString text_of(const std::string& utf8) { return QString::fromStdString(utf8); }

QString modified_text(const FileStatus& status) {
  return QDateTime::fromSecsSinceEpoch(status.modified_seconds)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The preview's line for the duplicate without its arrow, as the log words it.
QString outcome_text(const PlannedGroup& group, const PlannedFile& file) {
  DuplicateReplacement record;
  record.kept_status = group.files[group.kept].status;
  record.before = file.status;
  record.outcome = file.outcome;
  std::string line = outcome_entry(record).detail_line;
  const std::string arrow = "    -> ";
  if (line.starts_with(arrow)) line.erase(0, arrow.size());
  return text_of(line);
}

}  // namespace

// The kept file is refused because it would be linked to itself. Outcomes other than the two named
// here leave a duplicate tickable.
bool may_be_linked(const PlannedGroup& group, std::size_t file) {
  const PlannedFile& duplicate = group.files[file];
  return file != group.kept && duplicate.outcome != DuplicateOutcome::owner_differs &&
         duplicate.outcome != DuplicateOutcome::cross_device;
}

QString megabytes_text(std::uint64_t bytes) {
  char text[64];
  // One MB is 1024 * 1024 bytes here, so 1572864 bytes give 1.50. Even the largest 64-bit count
  // needs 17 characters, well inside the buffer.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return QString::fromLatin1(text);
}

PlanModel::PlanModel(std::shared_ptr<Plan> plan, QObject* parent)
    : QAbstractItemModel(parent), plan_(std::move(plan)) {
  // totals_ runs parallel to the plan's groups, entry for entry, and the two selected_ sums equal
  // the sums over it; _recount depends on both.
  totals_.reserve(plan_->groups.size());
  for (const PlannedGroup& group : plan_->groups) {
    totals_.push_back(_count(group));
    selected_count_ += totals_.back().ticked;
    selected_bytes_ += totals_.back().freed;
  }
}

// A file frees its content once every name it has is a ticked duplicate here: a name outside
// the group, or the kept file's own, keeps it.
PlanModel::GroupTotals PlanModel::_count(const PlannedGroup& group) const {
  GroupTotals totals;
  const FileIdentity kept = group.files[group.kept].status.identity;
  std::unordered_map<FileIdentity, std::uint32_t, FileIdentityHash> ticked_names;
  for (std::size_t file = 0; file < group.files.size(); ++file) {
    const PlannedFile& duplicate = group.files[file];
    if (!duplicate.link || !may_be_linked(group, file)) continue;
    ++totals.ticked;
    // Already another name of the kept file's content: it counts as ticked, but linking it frees
    // nothing.
    if (duplicate.status.identity == kept) continue;
    // Equality right after the increment adds the size once per file. With a link count of 3, the
    // first two ticked names add nothing and the third adds group.size; if the third name lies
    // elsewhere, the count stops at 2 and nothing is added.
    if (++ticked_names[duplicate.status.identity] == duplicate.status.link_count) totals.freed += group.size;
  }
  return totals;
}

// Replaces one group's share in the sums instead of adding up the whole plan, which must already
// hold the change. The old share goes out before the new one comes in: 10 selected, 3 before and 2
// now gives 10 - 3 + 2 = 9.
void PlanModel::_recount(std::size_t group_row) {
  const GroupTotals before = totals_[group_row];
  totals_[group_row] = _count(plan_->groups[group_row]);
  selected_count_ = selected_count_ - before.ticked + totals_[group_row].ticked;
  selected_bytes_ = selected_bytes_ - before.freed + totals_[group_row].freed;
}

// Two signals, since a dataChanged range has to lie under a single parent: first the group's own
// row, then its files' rows from corner to corner.
void PlanModel::_group_changed(std::size_t group_row) {
  const int row = static_cast<int>(group_row);
  const QModelIndex group = index(row, 0);
  emit dataChanged(group, index(row, column_count - 1));
  const int files = static_cast<int>(plan_->groups[group_row].files.size());
  emit dataChanged(index(0, 0, group), index(files - 1, column_count - 1, group));
}

QModelIndex PlanModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= column_count) return {};
  if (!parent.isValid()) {
    if (static_cast<std::size_t>(row) >= plan_->groups.size()) return {};
    return createIndex(row, column, GROUP_ROW_ID);
  }
  if (parent.internalId() != GROUP_ROW_ID) return {};
  if (static_cast<std::size_t>(row) >= plan_->groups[static_cast<std::size_t>(parent.row())].files.size())
    return {};
  // The plus one keeps group 0 apart from GROUP_ROW_ID: files of group 0 carry 1, those of group 4
  // carry 5.
  return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex PlanModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == GROUP_ROW_ID) return {};
  // Undoes the plus one, so id 5 leads back to group row 4. Column 0, since children hang from the
  // first column alone, as rowCount answers.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, GROUP_ROW_ID);
}

int PlanModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(plan_->groups.size());
  if (parent.internalId() != GROUP_ROW_ID || parent.column() != 0) return 0;
  return static_cast<int>(plan_->groups[static_cast<std::size_t>(parent.row())].files.size());
}

int PlanModel::columnCount(const QModelIndex&) const { return column_count; }

const PlannedGroup* PlanModel::group_of(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const std::size_t row =
      index.internalId() == GROUP_ROW_ID ? static_cast<std::size_t>(index.row()) : index.internalId() - 1;
  return &plan_->groups[row];
}

const PlannedFile* PlanModel::file_of(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == GROUP_ROW_ID) return nullptr;
  return &group_of(index)->files[static_cast<std::size_t>(index.row())];
}

QVariant PlanModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const PlannedGroup& group = *group_of(index);
  if (index.internalId() == GROUP_ROW_ID) {
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case file_column:
        return QStringLiteral("共 %1 個檔案").arg(group.files.size());
      case size_column:
        return megabytes_text(group.size) + QStringLiteral(" MB");
      case outcome_column:
        return QStringLiteral("可節省 %1 MB")
            .arg(megabytes_text(totals_[static_cast<std::size_t>(index.row())].freed));
      default:
        return {};
    }
  }
  const auto row = static_cast<std::size_t>(index.row());
  const PlannedFile& file = group.files[row];
  const bool kept = row == group.kept;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case file_column:
          return text_of(path_display_text(file.path.filename()));
        case folder_column:
          return text_of(path_display_text(file.path.parent_path()));
        case size_column:
          return megabytes_text(file.status.size) + QStringLiteral(" MB");
        case modified_column:
          return modified_text(file.status);
        case outcome_column:
          return kept ? QStringLiteral("保留") : outcome_text(group, file);
        default:
          return {};
      }
    case Qt::CheckStateRole:
      // An empty value rather than Unchecked makes the view draw no box at all for the kept file
      // and the other columns.
      if (index.column() != file_column || kept) return {};
      // Shows a file that cannot be linked as off whatever its stored link says, in step with
      // _count, which skips it.
      return file.link && may_be_linked(group, row) ? Qt::Checked : Qt::Unchecked;
    case Qt::FontRole:
      if (kept && index.column() == outcome_column) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ToolTipRole:
      // A duplicate whose box is locked explains why on hover; the others, and the kept file, show
      // their full path.
      if (!kept && !may_be_linked(group, row)) return outcome_text(group, file);
      return text_of(path_display_text(file.path));
    default:
      return {};
  }
}

Qt::ItemFlags PlanModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags shown = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (index.internalId() == GROUP_ROW_ID || index.column() != file_column) return shown;
  const PlannedGroup& group = *group_of(index);
  const auto row = static_cast<std::size_t>(index.row());
  if (row == group.kept) return shown;
  // The box stays visible and off, drawn greyed by the window; the row itself can still become
  // current, and the kept file.
  if (!may_be_linked(group, row)) return shown;
  return shown | Qt::ItemIsUserCheckable;
}

bool PlanModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The checkable flag is given to file rows alone, which is what makes the id minus one below a
  // valid group row.
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
  const std::size_t group_row = index.internalId() - 1;
  PlannedFile& file = plan_->groups[group_row].files[static_cast<std::size_t>(index.row())];
  file.link = value.toInt() == Qt::Checked;
  // Before the signals, because the group's row answers from the totals when the view asks again.
  _recount(group_row);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  const QModelIndex group = this->index(static_cast<int>(group_row), outcome_column);
  emit dataChanged(group, group, {Qt::DisplayRole});
  if (on_totals_changed) on_totals_changed();
  return true;
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case file_column:
      return QStringLiteral("檔案");
    case folder_column:
      return QStringLiteral("資料夾");
    case size_column:
      return QStringLiteral("大小");
    case modified_column:
      return QStringLiteral("修改時間");
    case outcome_column:
      return QStringLiteral("預覽結果");
    default:
      return {};
  }
}

// Rejects a group's row first, since its id of 0 minus one would wrap around. A new kept file
// touches the whole group: the duplicates' outcome texts are worded from the kept status, and the
// bold text and the missing box move to another row.
bool PlanModel::make_kept(const QModelIndex& index) {
  if (!index.isValid() || index.internalId() == GROUP_ROW_ID) return false;
  const std::size_t group_row = index.internalId() - 1;
  PlannedGroup& group = plan_->groups[group_row];
  const auto row = static_cast<std::size_t>(index.row());
  if (row == group.kept) return false;
  set_kept(group, row);
  _recount(group_row);
  _group_changed(group_row);
  if (on_totals_changed) on_totals_changed();
  return true;
}

void PlanModel::apply_rules(const KeepRules& rules, std::uint64_t min_size_bytes) {
  selected_count_ = 0;
  selected_bytes_ = 0;
  for (std::size_t group_row = 0; group_row < plan_->groups.size(); ++group_row) {
    PlannedGroup& group = plan_->groups[group_row];
    choose_kept(group, rules);
    // After choose_kept, so that no link it leaves on survives in a small group. A group of
    // exactly min_size_bytes keeps its links.
    if (group.size < min_size_bytes)
      for (PlannedFile& file : group.files) file.link = false;
    totals_[group_row] = _count(group);
    selected_count_ += totals_[group_row].ticked;
    selected_bytes_ += totals_[group_row].freed;
  }
  // One signal per group would cost more than the whole re-pick; the view reads again what it shows.
  if (!plan_->groups.empty()) {
    // Row counts and places are the same as before, so persistent indexes need no remapping
    // between the two signals.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  }
  if (on_totals_changed) on_totals_changed();
}

}  // namespace fenwyrd
