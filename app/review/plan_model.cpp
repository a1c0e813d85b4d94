/*
 * Shows a run's report as a two-level tree that can be sorted, filtered and edited, with the kept
 * file on a group's first row and its duplicates below. Groups stay where they are in the plan:
 * sort sets order_, the filter sets matching_, and _show_groups turns both into shown_ (row to
 * group) and row_of_ (group to row). Edits go into the report, then into the cached totals, then
 * out as signals. Files do change places inside a group when another one is kept, and
 * scanning_position_ remembers where they began so that apply_rules can start afresh.
 */
#include "app/review/plan_model.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <QDateTime>
#include <QFont>

#include "base/path_text.hpp"
#include "scan/replace/duplicate_outcome.hpp"
#include "scan/replace/keep_rules.hpp"

namespace fenwyrd {

namespace {

// A group's row carries no file: its children's internal id is the group's row plus one.
constexpr quintptr GROUP_ROW_ID = 0;
// Stands in row_of_ for a group the filter hides; rows are ints, so no real row reaches this
// value.
constexpr std::uint32_t NOT_SHOWN = UINT32_MAX;

QString text_of(const std::string& utf8) { return QString::fromStdString(utf8); }

QString modified_text(const FileStatus& status) {
  return QDateTime::fromSecsSinceEpoch(status.modified_seconds)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

DuplicateOutcome outcome_named(const std::string& name) {
  static const DuplicateOutcome outcomes[] = {DuplicateOutcome::linked,
                                              DuplicateOutcome::already_linked,
                                              DuplicateOutcome::would_link,
                                              DuplicateOutcome::cross_device,
                                              DuplicateOutcome::link_limit,
                                              DuplicateOutcome::owner_differs,
                                              DuplicateOutcome::changed_after_comparison};
  for (DuplicateOutcome outcome : outcomes)
    if (name == outcome_report_name(outcome)) return outcome;
  // A name that matches none of the above becomes failed, which may_be_linked refuses, so an
  // unknown outcome cannot be ticked.
  return DuplicateOutcome::failed;
}

// The preview's line for the duplicate without its arrow, as the log words it.
QString outcome_text(const ReportedGroup& group, const ReportedDuplicate& duplicate) {
  DuplicateReplacement record;
  record.kept_status = group.kept_status;
  record.before = duplicate.status;
  record.outcome = outcome_named(duplicate.outcome);
  record.error = duplicate.error;
  std::string line = outcome_entry(record).detail_line;
  const std::string arrow = "    -> ";
  if (line.starts_with(arrow)) line.erase(0, arrow.size());
  return text_of(line);
}

// One of a group's files as the keep rules see it.
struct RankedFile {
  // References into the group, not copies: they no longer mean the same file once the group's
  // files change places, so apply_rules fills its list anew per group and uses it before _keep
  // runs.
  const std::filesystem::path& path;
  const FileStatus& status;
};

}  // namespace

// Names the outcomes that allow a link instead of those that forbid it, so the others, such as
// link_limit or failed, lock the box.
bool may_be_linked(const ReportedDuplicate& duplicate) {
  const DuplicateOutcome outcome = outcome_named(duplicate.outcome);
  return outcome == DuplicateOutcome::would_link || outcome == DuplicateOutcome::already_linked;
}

QString megabytes_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return QString::fromLatin1(text);
}

PlanModel::PlanModel(std::shared_ptr<RunPlan> plan, QObject* parent)
    : QAbstractItemModel(parent), plan_(std::move(plan)) {
  const std::vector<ReportedGroup>& groups = plan_->report.groups;
  totals_.reserve(groups.size());
  first_file_.reserve(groups.size());
  order_.resize(groups.size());
  // order_, shown_ and row_of_ all start as 0, 1, 2 and so on: the plan's own order with nothing
  // hidden.
  std::iota(order_.begin(), order_.end(), std::uint32_t{0});
  shown_ = order_;
  row_of_ = order_;
  for (const ReportedGroup& group : groups) {
    // The positions of all groups share one flat vector, and first_file_ holds where a group's run
    // begins. Groups with 2 and 1 duplicates give scanning_position_ 0, 1, 2, 0, 1 and first_file_
    // 0, 3; the first slot of a run belongs to the kept file.
    first_file_.push_back(scanning_position_.size());
    for (std::size_t file = 0; file <= group.duplicates.size(); ++file)
      scanning_position_.push_back(static_cast<std::uint32_t>(file));
    totals_.push_back(_count(group));
    selected_count_ += totals_.back().ticked;
    selected_bytes_ += totals_.back().freed;
  }
}

// A file frees its content once every name it has is a ticked duplicate here. The plan does not
// record link counts: the names in the group stand for all, as a name outside it is rare.
PlanModel::GroupTotals PlanModel::_count(const ReportedGroup& group) const {
  GroupTotals totals;
  const FileIdentity kept = group.kept_status.identity;
  struct Names {
    std::uint32_t in_group = 0;
    std::uint32_t ticked = 0;
  };
  std::unordered_map<FileIdentity, Names, FileIdentityHash> names;
  for (const ReportedDuplicate& duplicate : group.duplicates) {
    // Counted before the tick is looked at, so an unticked or unlinkable name still holds the
    // content.
    Names& file = names[duplicate.status.identity];
    ++file.in_group;
    if (!duplicate.link || !may_be_linked(duplicate)) continue;
    ++totals.ticked;
    ++file.ticked;
  }
  // With two names of one file in the group, one tick gives 1 of 2 and frees nothing, while both
  // ticked give 2 of 2 and add the size once, not twice. Ticked names of the kept file free
  // nothing, as their content stays.
  for (const auto& [identity, file] : names)
    if (identity != kept && file.ticked == file.in_group) totals.freed += group.size;
  return totals;
}

// Expects the group already edited. Swapping the old share for the new one spares a pass over the
// plan. It takes the group's place in the plan, not its row, so it works for hidden groups too.
void PlanModel::_recount(std::size_t group_row) {
  const GroupTotals before = totals_[group_row];
  totals_[group_row] = _count(plan_->report.groups[group_row]);
  selected_count_ = selected_count_ - before.ticked + totals_[group_row].ticked;
  selected_bytes_ = selected_bytes_ - before.freed + totals_[group_row].freed;
}

void PlanModel::_group_changed(std::size_t group_row) {
  // A hidden group has no index to signal; its new totals show once _show_groups brings it back.
  if (row_of_[group_row] == NOT_SHOWN) return;
  const int row = static_cast<int>(row_of_[group_row]);
  const QModelIndex group = index(row, 0);
  emit dataChanged(group, index(row, column_count - 1));
  const int files = static_cast<int>(plan_->report.groups[group_row].duplicates.size()) + 1;
  emit dataChanged(index(0, 0, group), index(files - 1, column_count - 1, group));
}

// Group rows go through shown_, while file rows carry the group's place in the plan plus one. If
// shown_ is 4, 1, the files under row 0 get id 5, and still get it when sorting sends group 4 to
// another row.
QModelIndex PlanModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= column_count) return {};
  if (!parent.isValid()) {
    if (static_cast<std::size_t>(row) >= shown_.size()) return {};
    return createIndex(row, column, GROUP_ROW_ID);
  }
  if (parent.internalId() != GROUP_ROW_ID) return {};
  const std::uint32_t group = shown_[static_cast<std::size_t>(parent.row())];
  // File rows run from 0 to duplicates.size() inclusive, as the kept file takes row 0; hence > and
  // not >=.
  if (static_cast<std::size_t>(row) > plan_->report.groups[group].duplicates.size()) return {};
  return createIndex(row, column, static_cast<quintptr>(group) + 1);
}

// A file's row names its group by the group's place in the plan, which sorting and filtering
// leave alone: only the group's own row moves.
QModelIndex PlanModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == GROUP_ROW_ID) return {};
  const std::uint32_t row = row_of_[child.internalId() - 1];
  if (row == NOT_SHOWN) return {};
  return createIndex(static_cast<int>(row), 0, GROUP_ROW_ID);
}

int PlanModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(shown_.size());
  if (parent.internalId() != GROUP_ROW_ID || parent.column() != 0) return 0;
  return static_cast<int>(
             plan_->report.groups[shown_[static_cast<std::size_t>(parent.row())]].duplicates.size()) +
         1;
}

int PlanModel::columnCount(const QModelIndex&) const { return column_count; }

// Returns a pointer into the report. A group's row is resolved through shown_, so a plain index to
// one, held across a sort or filter, can name a different group afterwards.
const ReportedGroup* PlanModel::group_of(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const std::size_t group = index.internalId() == GROUP_ROW_ID ? shown_[static_cast<std::size_t>(index.row())]
                                                               : index.internalId() - 1;
  return &plan_->report.groups[group];
}

bool PlanModel::is_kept(const QModelIndex& index) const {
  return index.isValid() && index.internalId() != GROUP_ROW_ID && index.row() == 0;
}

// The pointer stays on a slot, not on a file: after make_kept or apply_rules the same slot can
// hold another file, so ask again then. The same goes for status_of.
const std::filesystem::path* PlanModel::path_of(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == GROUP_ROW_ID) return nullptr;
  const ReportedGroup& group = *group_of(index);
  return index.row() == 0 ? &group.kept : &group.duplicates[static_cast<std::size_t>(index.row()) - 1].path;
}

const FileStatus* PlanModel::status_of(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == GROUP_ROW_ID) return nullptr;
  const ReportedGroup& group = *group_of(index);
  return index.row() == 0 ? &group.kept_status
                          : &group.duplicates[static_cast<std::size_t>(index.row()) - 1].status;
}

QVariant PlanModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const ReportedGroup& group = *group_of(index);
  if (index.internalId() == GROUP_ROW_ID) {
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case file_column:
        return QStringLiteral("共 %1 個檔案").arg(group.duplicates.size() + 1);
      case size_column:
        return megabytes_text(group.size) + QStringLiteral(" MB");
      case outcome_column:
        return QStringLiteral("可節省 %1 MB")
            .arg(megabytes_text(totals_[shown_[static_cast<std::size_t>(index.row())]].freed));
      default:
        return {};
    }
  }
  const bool kept = index.row() == 0;
  // Null for the kept file, so the uses below test kept before they touch it.
  const ReportedDuplicate* duplicate =
      kept ? nullptr : &group.duplicates[static_cast<std::size_t>(index.row()) - 1];
  const std::filesystem::path& path = kept ? group.kept : duplicate->path;
  const FileStatus& status = kept ? group.kept_status : duplicate->status;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case file_column:
          return text_of(path_display_text(path.filename()));
        case folder_column:
          return text_of(path_display_text(path.parent_path()));
        case size_column:
          return megabytes_text(status.size) + QStringLiteral(" MB");
        case modified_column:
          return modified_text(status);
        case outcome_column:
          return kept ? QStringLiteral("保留") : outcome_text(group, *duplicate);
        default:
          return {};
      }
    case Qt::CheckStateRole:
      if (index.column() != file_column || kept) return {};
      // A stored link on a file that may not be linked shows as off, matching _count, which skips
      // it.
      return duplicate->link && may_be_linked(*duplicate) ? Qt::Checked : Qt::Unchecked;
    case Qt::FontRole:
      if (kept && index.column() == outcome_column) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ToolTipRole:
      if (!kept && !may_be_linked(*duplicate)) return outcome_text(group, *duplicate);
      return text_of(path_display_text(path));
    default:
      return {};
  }
}

// setData asks here before writing, so this flag is its one gate for ticks: the file column, not
// the kept row, and an outcome that allows linking.
Qt::ItemFlags PlanModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags shown = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (index.internalId() == GROUP_ROW_ID || index.column() != file_column) return shown;
  if (index.row() == 0) return shown;
  const ReportedDuplicate& duplicate = group_of(index)->duplicates[static_cast<std::size_t>(index.row()) - 1];
  // The box stays visible and off, drawn greyed by the window; the row itself can still become
  // current, and the kept file.
  if (!may_be_linked(duplicate)) return shown;
  return shown | Qt::ItemIsUserCheckable;
}

bool PlanModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Past this test the index is a duplicate's row, so its id and its row are both at least 1 and
  // neither subtraction below can wrap.
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
  const std::size_t group_row = index.internalId() - 1;
  ReportedDuplicate& duplicate =
      plan_->report.groups[group_row].duplicates[static_cast<std::size_t>(index.row()) - 1];
  duplicate.link = value.toInt() == Qt::Checked;
  _recount(group_row);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  const QModelIndex group = this->index(static_cast<int>(row_of_[group_row]), outcome_column);
  emit dataChanged(group, group, {Qt::DisplayRole});
  if (on_totals_changed) on_totals_changed();
  return true;
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // Sections count from 0 and the shortcut from 1, so the size column, section 2, names Ctrl+3. A
  // column that sort has no key for gets no tip.
  if (role == Qt::ToolTipRole)
    return sorts_by(section) ? QStringLiteral("依此欄排序各組，再按一次反向 (Ctrl+%1)").arg(section + 1)
                             : QVariant();
  if (role != Qt::DisplayRole) return {};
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

bool PlanModel::make_kept(const QModelIndex& index) {
  if (!index.isValid() || index.internalId() == GROUP_ROW_ID || index.row() == 0) return false;
  const std::size_t group_row = index.internalId() - 1;
  _keep(group_row, static_cast<std::size_t>(index.row()));
  _recount(group_row);
  _group_changed(group_row);
  if (on_totals_changed) on_totals_changed();
  return true;
}

// The file at position file (0 the kept one) takes the kept file's place, and the kept file its;
// the owner rule and the devices are foreseen again for the group either way.
void PlanModel::_keep(std::size_t group_row, std::size_t file) {
  ReportedGroup& group = plan_->report.groups[group_row];
  // choose_kept_file counts duplicates alone, so file 2 becomes 1; the number of duplicates, one
  // past the last, stands for leaving the kept file in place.
  choose_kept_file(group, file == 0 ? group.duplicates.size() : file - 1);
  if (file == 0) return;
  // The positions follow the exchange, or a later restore would put files in the wrong places:
  // keeping file 2 turns 0, 1, 2 into 2, 1, 0.
  std::uint32_t* positions = &scanning_position_[first_file_[group_row]];
  std::swap(positions[0], positions[file]);
}

// The kept file and a duplicate change places, nothing else.
void PlanModel::_swap_places(std::size_t group_row, std::size_t file) {
  ReportedGroup& group = plan_->report.groups[group_row];
  ReportedDuplicate& duplicate = group.duplicates[file - 1];
  std::swap(group.kept, duplicate.path);
  std::swap(group.kept_status, duplicate.status);
  std::uint32_t* positions = &scanning_position_[first_file_[group_row]];
  std::swap(positions[0], positions[file]);
}

// The duplicates back in the order the preview met them, so that the rules start from it.
void PlanModel::_restore_scanning_order(std::size_t group_row) {
  ReportedGroup& group = plan_->report.groups[group_row];
  std::uint32_t* positions = &scanning_position_[first_file_[group_row]];
  const std::size_t files = group.duplicates.size() + 1;
  // The kept file first, at position 0, then each duplicate into its place: a few files a group.
  for (std::size_t file = 1; file < files; ++file)
    if (positions[file] == 0) _swap_places(group_row, file);
  // Positions 2, 0, 1 become 0, 2, 1 by the kept file's swap above, then 0, 1, 2 here. A swap puts
  // one duplicate into its final place, so the inner loop ends, provided the run holds each number
  // once.
  for (std::size_t place = 1; place < files; ++place)
    while (positions[place] != place) {
      const std::size_t other = positions[place];
      std::swap(group.duplicates[place - 1], group.duplicates[other - 1]);
      std::swap(positions[place], positions[other]);
    }
}

void PlanModel::apply_rules(const KeepRules& rules, std::uint64_t min_size_bytes) {
  plan_->options.keep_rules = rules;
  selected_count_ = 0;
  selected_bytes_ = 0;
  // The preferred folders compare absolute, normalised paths: their texts are made once, kept
  // by scanning position, and a folder holds a file when its text and a separator begin the
  // file's, as the keep rules' component-wise comparison finds for normalised paths.
  using NativeText = std::filesystem::path::string_type;
  std::vector<NativeText> prefixes;
  for (const std::filesystem::path& folder : rules.prefer) {
    // The closing separator keeps a folder from matching a sibling that begins alike: /a/ matches
    // /a/x but not /ab/x.
    NativeText text = folder.native();
    if (text.empty() || text.back() != std::filesystem::path::preferred_separator)
      text += std::filesystem::path::preferred_separator;
    prefixes.push_back(std::move(text));
  }
  // Gives the place of the first listed folder that holds the file, so lower is better. With /a/
  // and /b/ preferred, /b/x ranks 1 and /c/x ranks 2, the number of folders, which stands for no
  // match.
  const auto rank_of = [&](const NativeText& file) {
    std::size_t rank = 0;
    while (rank < prefixes.size() && !(file.size() > prefixes[rank].size() &&
                                       file.compare(0, prefixes[rank].size(), prefixes[rank]) == 0))
      ++rank;
    return rank;
  };
  // Made on the first call that prefers a folder, then reused: entries go by scanning position,
  // which stays with a file wherever make_kept moves it. Groups may already be rearranged here,
  // hence the detour through scanning_position_ to find the slot.
  if (!prefixes.empty() && normalised_texts_.empty()) {
    normalised_texts_.resize(scanning_position_.size());
    for (std::size_t group_row = 0; group_row < plan_->report.groups.size(); ++group_row) {
      const ReportedGroup& group = plan_->report.groups[group_row];
      const std::size_t first = first_file_[group_row];
      normalised_texts_[first + scanning_position_[first]] = absolute_normal_path(group.kept).native();
      for (std::size_t file = 0; file < group.duplicates.size(); ++file)
        normalised_texts_[first + scanning_position_[first + file + 1]] =
            absolute_normal_path(group.duplicates[file].path).native();
    }
  }
  const KeepRules keep_rule_alone{rules.keep, {}};
  std::vector<RankedFile> ranked;
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> ranks;
  for (std::size_t group_row = 0; group_row < plan_->report.groups.size(); ++group_row) {
    // Must come first: the normalised texts below are read by plain file number, and the choice
    // then rests on the scan's order, not on earlier picks.
    _restore_scanning_order(group_row);
    ReportedGroup& group = plan_->report.groups[group_row];
    // Every box as the rules leave it: what can be linked is ticked again.
    for (ReportedDuplicate& duplicate : group.duplicates) duplicate.link = true;
    const std::size_t files = group.duplicates.size() + 1;
    // In scanning order now: position and place are one. The most preferred files first, then
    // the keep rule among them.
    ranks.assign(files, 0);
    if (!prefixes.empty())
      for (std::size_t file = 0; file < files; ++file)
        ranks[file] = rank_of(normalised_texts_[first_file_[group_row] + file]);
    // The range is never empty, as the kept file makes files at least 1. With no preferred folder
    // all ranks are 0 and every file is a candidate.
    const std::size_t best = *std::min_element(ranks.begin(), ranks.end());
    candidates.clear();
    ranked.clear();
    for (std::size_t file = 0; file < files; ++file) {
      if (ranks[file] != best) continue;
      candidates.push_back(file);
      if (file == 0)
        ranked.push_back({group.kept, group.kept_status});
      else
        ranked.push_back({group.duplicates[file - 1].path, group.duplicates[file - 1].status});
    }
    // The index returned counts within ranked, and candidates turns it back into a file: ranks 2,
    // 1, 1 give candidates 1, 2, so index 1 means file 2. Called even when file 0 stays, because
    // the restore left the outcomes with their slots.
    _keep(group_row, candidates[kept_file_index(std::span<const RankedFile>(ranked), keep_rule_alone)]);
    if (group.size < min_size_bytes)
      for (ReportedDuplicate& duplicate : group.duplicates) duplicate.link = false;
    totals_[group_row] = _count(group);
    selected_count_ += totals_[group_row].ticked;
    selected_bytes_ += totals_[group_row].freed;
  }
  // One signal per group would cost more than the whole re-pick; the view reads again what it shows.
  if (!plan_->report.groups.empty()) {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  }
  if (on_totals_changed) on_totals_changed();
}

}  // namespace fenwyrd

namespace fenwyrd {

// Keep in step with the cases in sort: the modified column has none, and a group's row shows no
// date.
bool PlanModel::sorts_by(int column) {
  return column == file_column || column == folder_column || column == size_column ||
         column == outcome_column;
}

// What can be freed is taken as it stands when the order is chosen: rows do not move under the
// user's ticks.
void PlanModel::sort(int column, Qt::SortOrder order) {
  // Starts from the plan's order each time, so ties fall back to it and not to the previous sort.
  std::iota(order_.begin(), order_.end(), std::uint32_t{0});
  const std::vector<ReportedGroup>& groups = plan_->report.groups;
  // Descending swaps the operands instead of reversing the result, which keeps equal groups in
  // plan order both ways.
  const auto by = [&](auto key) {
    if (order == Qt::AscendingOrder)
      std::stable_sort(order_.begin(), order_.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    else
      std::stable_sort(order_.begin(), order_.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return key(b) < key(a); });
  };
  switch (column) {
    case file_column:
      by([&](std::uint32_t group) { return groups[group].duplicates.size(); });
      break;
    case folder_column:
      by([&](std::uint32_t group) {
        return std::basic_string_view<std::filesystem::path::value_type>(groups[group].kept.native());
      });
      break;
    case size_column:
      by([&](std::uint32_t group) { return groups[group].size; });
      break;
    case outcome_column:
      by([&](std::uint32_t group) { return totals_[group].freed; });
      break;
    default:
      break;
  }
  _show_groups();
}

// One matching path shows the whole group, files that do not match included. Exchanging the kept
// file with a duplicate cannot alter the answer, so matching_ stays good after make_kept.
bool PlanModel::_matches(const ReportedGroup& group) const {
  if (search_.found_in(group.kept)) return true;
  for (const ReportedDuplicate& duplicate : group.duplicates)
    if (search_.found_in(duplicate.path)) return true;
  return false;
}

// A longer text that holds the previous one can only narrow what it showed: only those groups
// are looked at again, as the user types on.
void PlanModel::set_filter(const QString& text) {
  // Worked out before filter_text_ is replaced. Going from ab to abc narrows, from abc to ab does
  // not; with no filter in force matching_ may be stale, so then all groups are searched.
  const bool narrower = filtered_ && text.contains(filter_text_);
  search_ = PathTextSearch(text.toStdString());
  filter_text_ = text;
  filtered_ = !search_.empty();
  if (filtered_) {
    const std::vector<ReportedGroup>& groups = plan_->report.groups;
    matching_.resize(groups.size(), 1);
    for (std::size_t group = 0; group < groups.size(); ++group)
      if (!narrower || matching_[group]) matching_[group] = _matches(groups[group]);
  }
  _show_groups();
}

// The rows the view holds on to (the current one, the expanded groups) follow their groups to
// their new rows; those of groups no longer shown lapse.
void PlanModel::_show_groups() {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  // Resolved while shown_ still has the old rows, because a group's index holds nothing but its
  // row.
  std::vector<std::uint32_t> groups_before;
  groups_before.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before)
    groups_before.push_back(index.internalId() == GROUP_ROW_ID
                                ? shown_[static_cast<std::size_t>(index.row())]
                                : static_cast<std::uint32_t>(index.internalId() - 1));
  shown_.clear();
  for (const std::uint32_t group : order_)
    if (!filtered_ || matching_[group]) shown_.push_back(group);
  // Hidden groups keep this mark; the loop fills in the rest. With order_ 2, 0, 1 and group 0
  // hidden, shown_ is 2, 1 and row_of_ is NOT_SHOWN, 1, 0.
  std::fill(row_of_.begin(), row_of_.end(), NOT_SHOWN);
  for (std::size_t row = 0; row < shown_.size(); ++row)
    row_of_[shown_[row]] = static_cast<std::uint32_t>(row);
  // Paired with before by position, so an index whose group is hidden still gets an entry, an
  // invalid one. A shown file's index passes unchanged: its id and row do not depend on where the
  // group stands.
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype at = 0; at < before.size(); ++at) {
    const QModelIndex& index = before[at];
    const std::uint32_t row = row_of_[groups_before[static_cast<std::size_t>(at)]];
    if (row == NOT_SHOWN)
      after.push_back(QModelIndex());
    else if (index.internalId() == GROUP_ROW_ID)
      after.push_back(createIndex(static_cast<int>(row), index.column(), GROUP_ROW_ID));
    else
      after.push_back(index);
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

// Unticks linkable duplicates below folder, or with inside false those anywhere else; the kept
// file is not touched. Paths are compared as text and not normalised here, so folder has to be
// spelled the way the plan spells its paths.
void PlanModel::untick_folder(const std::filesystem::path& folder, bool inside) {
  using NativeText = std::filesystem::path::string_type;
  NativeText prefix = folder.native();
  if (prefix.empty() || prefix.back() != std::filesystem::path::preferred_separator)
    prefix += std::filesystem::path::preferred_separator;
  bool changed = false;
  std::vector<ReportedGroup>& groups = plan_->report.groups;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    bool group_changed = false;
    for (ReportedDuplicate& duplicate : groups[group].duplicates) {
      // Skips what is already off, so that a group is recounted only when a tick really went.
      if (!duplicate.link || !may_be_linked(duplicate)) continue;
      const NativeText& path = duplicate.path.native();
      const bool below = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
      if (below != inside) continue;
      duplicate.link = false;
      group_changed = true;
    }
    if (!group_changed) continue;
    _recount(group);
    changed = true;
  }
  // As for the rules: one signal for the whole, the view reads again what it shows.
  if (changed) {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  }
  if (on_totals_changed) on_totals_changed();
}

}  // namespace fenwyrd
