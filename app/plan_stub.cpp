/*
 * Chooses which file of a planned group stays and foresees what becomes of the rest. choose_kept
 * walks the files in scan order with the best so far, then passes its pick to set_kept, which
 * renews each outcome and link flag and can also be called directly.
 */
#include "app/plan_stub.hpp"

#include <algorithm>

#include "scan/replace/owner_rule.hpp"

namespace fenwyrd {

namespace {
// Lower is better, and the number of folders means none holds the path. A relative path starting
// with .. leads out of the folder.
std::size_t prefer_rank(const std::filesystem::path& path, const KeepRules& rules) {
  for (std::size_t i = 0; i < rules.prefer.size(); ++i) {
    auto rel = path.lexically_relative(rules.prefer[i]);
    if (!rel.empty() && *rel.begin() != "..") return i;
  }
  return rules.prefer.size();
}
}  // namespace

// Ticks set earlier are overwritten: each file that would be linked is ticked again. kept must be
// a valid index.
void set_kept(PlannedGroup& group, std::size_t kept) {
  group.kept = kept;
  const FileStatus& k = group.files[kept].status;
  for (std::size_t i = 0; i < group.files.size(); ++i) {
    PlannedFile& f = group.files[i];
    if (i == kept) {
      f.link = false;
      continue;
    }
    if (f.status.identity.device != k.identity.device)
      f.outcome = DuplicateOutcome::cross_device;
    else if (!may_link(k, f.status))
      f.outcome = DuplicateOutcome::owner_differs;
    else
      f.outcome = DuplicateOutcome::would_link;
    f.link = f.outcome == DuplicateOutcome::would_link;
  }
}

// The strict comparisons leave a tie with the earlier file. The group needs at least one file.
void choose_kept(PlannedGroup& group, const KeepRules& rules) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < group.files.size(); ++i) {
    const auto& a = group.files[i];
    const auto& b = group.files[best];
    auto ra = prefer_rank(a.path, rules), rb = prefer_rank(b.path, rules);
    if (ra != rb) {
      if (ra < rb) best = i;
      continue;
    }
    auto ta = std::pair(a.status.modified_seconds, a.status.modified_nanoseconds);
    auto tb = std::pair(b.status.modified_seconds, b.status.modified_nanoseconds);
    switch (rules.keep) {
      case KeepRule::first:
        break;
      case KeepRule::oldest:
        if (ta < tb) best = i;
        break;
      case KeepRule::newest:
        if (ta > tb) best = i;
        break;
      case KeepRule::shortest_path:
        if (a.path.native().size() < b.path.native().size()) best = i;
        break;
    }
  }
  set_kept(group, best);
}

}  // namespace fenwyrd
