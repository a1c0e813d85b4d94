/*
 * Plays links against the disk without writing, keeping in counts_ the link counts they would have
 * led to. Each foresee_link call reads those counts and, on would_link between two different
 * files, updates them, so duplicates must come in the order a real run takes them. A file absent
 * from the map still has the count its status gives.
 */
#include "scan/replace/preview_replacement.hpp"

#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd {

PreviewReplacement::PreviewReplacement(const std::filesystem::path& kept)
    : link_limit_(hard_link_limit(kept)) {}

std::uint64_t PreviewReplacement::links_now(const FileStatus& status) const {
  const auto found = counts_.find(status.identity);
  return found != counts_.end() ? found->second : status.link_count;
}

DuplicateOutcome PreviewReplacement::foresee_link(DuplicateReplacement& done, const FileStatus& kept) {
  const Candidate& duplicate = *done.duplicate;
  FileStatus& before = *done.before;
  const OpenFolder folder(duplicate.path.parent_path());
  const std::filesystem::path name = duplicate.path.filename();
  if (folder.identity() != duplicate.folder || folder.entry_status(name, true).identity != before.identity) {
    done.error = changed_after_comparison_text(duplicate.path);
    return DuplicateOutcome::changed_after_comparison;
  }
  if (links_now(kept) >= link_limit_) return DuplicateOutcome::link_limit;
  before.link_count = static_cast<std::uint32_t>(links_now(before));
  if (before.identity != kept.identity) {
    // The kept file gains a name; the duplicate's file loses one unless the name was a symbolic link.
    const bool name_is_its_own = folder.entry_status(name, false).identity == before.identity;
    // With the kept file at 3 links and the duplicate's at 2, they become 4 and 1, so the next
    // name of that duplicate's file meets 1.
    const std::uint64_t kept_links = links_now(kept), duplicate_links = links_now(before);
    counts_[kept.identity] = kept_links + 1;
    if (name_is_its_own) counts_[before.identity] = duplicate_links - 1;
  }
  return DuplicateOutcome::would_link;
}

}  // namespace fenwyrd
