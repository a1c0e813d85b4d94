#include "scan/replace/group_replacement.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/path_text.hpp"
#include "scan/replace/owner_rule.hpp"
#include "scan/replace/preview_replacement.hpp"
#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd {

namespace {

// The change time catches a rewrite that restores the modification time (cp -p), but the
// group's own links move it too: for a file this group already linked or unlinked, it says nothing.
bool same_as_compared(const FileStatus& now, const FileStatus& compared, bool compare_change_time = true) {
  return now.size == compared.size && now.modified_seconds == compared.modified_seconds &&
         now.modified_nanoseconds == compared.modified_nanoseconds && now.identity == compared.identity &&
         now.owner == compared.owner && now.permissions == compared.permissions &&
         (!compare_change_time || now.changed_stamp == compared.changed_stamp);
}

}  // namespace

// A file the rest of a group may be linked to.
struct KeptFile {
  const Candidate* candidate = nullptr;
  FileStatus status;
  bool changed = false;  // since it was compared
};

// The files the rest of a group is linked to, one for each owner, group and set of permission
// bits met, and the files whose link counts the group changed.
struct GroupState {
  const DigestGroup* group = nullptr;
  std::vector<KeptFile> kept;
  std::unordered_set<FileIdentity, FileIdentityHash> touched;
  // The files a duplicate's link was renamed over: another name of one was read before that.
  std::unordered_set<FileIdentity, FileIdentityHash> renamed;
  std::optional<PreviewReplacement> preview;
  // The first kept file's map, read before any of the group's blocks are shared.
  std::optional<std::vector<MappedExtent>> kept_extents;

  KeptFile* kept_for(const FileStatus& status) {
    for (KeptFile& file : kept)
      if (may_link(file.status, status)) return &file;
    return nullptr;
  }
};

// A duplicate's link made under its temporary name, to be renamed over it.
struct WaitingLink {
  std::size_t duplicate;  // in the group's records
  std::shared_ptr<const OpenFolder> folder;
  std::filesystem::path temporary;
};

struct PreparedGroup::Waiting {
  GroupState state;
  std::vector<WaitingLink> links;
};

namespace {

// What the duplicate's volume was found to refuse before anything was read: asking would only fail.
std::optional<DuplicateOutcome> limited_outcome(const Candidate& duplicate) {
  switch (duplicate.volume_limit) {
    case VolumeLimit::none:
      break;
    case VolumeLimit::no_hard_links:
      return DuplicateOutcome::no_hard_links;
    case VolumeLimit::read_only:
      return DuplicateOutcome::read_only_volume;
  }
  return std::nullopt;
}

DuplicateOutcome changed_after_comparison(DuplicateReplacement& done, const std::filesystem::path& path) {
  done.error = changed_after_comparison_text(path);
  return DuplicateOutcome::changed_after_comparison;
}

// Renames the waiting link over its duplicate and verifies it.
DuplicateOutcome rename_and_verify(DuplicateReplacement& done, WaitingLink& link, GroupState& group,
                                   DeferredRelease* release) {
  const Candidate& duplicate = *done.duplicate;
  if (!link.folder) {
    link.folder = std::make_shared<const OpenFolder>(duplicate.path.parent_path());
    // Swapped since the link was made: the link is in the folder moved away, out of reach.
    if (link.folder->identity() != duplicate.folder) return changed_after_comparison(done, duplicate.path);
  }
  if (group.renamed.contains(done.before->identity)) {
    // Another name of this file was replaced since its status was read: read again, as replacing
    // one after the other would have, for the link count that tells whether space is freed.
    try {
      done.before = read_status(duplicate.path, done.before_metadata, done.is_symbolic_link);
      if (group.group->read_after_status) done.before_metadata.accessed_ns = duplicate.status.accessed_ns;
    } catch (const std::exception& error) {
      remove_temporary_link(*link.folder, link.temporary, error.what());
      throw;
    }
    if (!same_as_compared(*done.before, duplicate.status, false)) {
      remove_temporary_link(*link.folder, link.temporary, changed_after_comparison_text(duplicate.path));
      return changed_after_comparison(done, duplicate.path);
    }
  }
  const FileIdentity& kept = done.kept_status.identity;
  const LinkReplacement replaced = rename_temporary_link(*link.folder, link.temporary, done.kept->path, kept,
                                                         duplicate.path, done.before->identity, release);
  if (replaced.outcome == LinkReplacement::Outcome::changed_after_comparison)
    return changed_after_comparison(done, replaced.path);
  group.renamed.insert(done.before->identity);
  done.after = read_status(duplicate.path);
  if (done.after->identity != kept) return DuplicateOutcome::not_a_link;
  return done.before->identity == kept ? DuplicateOutcome::already_linked : DuplicateOutcome::linked;
}

// Links the duplicate whose status before was read under a temporary name, left waiting for its
// rename (nothing returned), or renamed at once when its folder cannot be held; or tells why not.
std::optional<DuplicateOutcome> link_or_wait(DuplicateReplacement& done, std::size_t index, GroupState& group,
                                             std::vector<WaitingLink>& waiting, WaitingFolders& folders,
                                             const LinkObserver& observer) {
  const Candidate& duplicate = *done.duplicate;
  const FileStatus& before = *done.before;
  const bool unchanged = same_as_compared(before, duplicate.status, !group.touched.contains(before.identity));
  KeptFile* kept = group.kept_for(before);
  if (kept == nullptr) {
    if (!unchanged) return changed_after_comparison(done, duplicate.path);
    // The first of its owner's copies: kept, so that the later ones are linked to it.
    group.kept.push_back({&duplicate, before, false});
    return DuplicateOutcome::owner_differs;
  }
  done.kept = kept->candidate;
  done.kept_status = kept->status;
  // Content that changed since it was hashed, or a name that now leads elsewhere, must never be replaced.
  if (kept->changed) return changed_after_comparison(done, kept->candidate->path);
  if (!unchanged) return changed_after_comparison(done, duplicate.path);
  if (before.identity.device != kept->status.identity.device) return DuplicateOutcome::cross_device;
  if (const auto limited = limited_outcome(duplicate)) return *limited;
  group.touched.insert(kept->status.identity);
  group.touched.insert(before.identity);
  if (group.preview) {
    const DuplicateOutcome foreseen = group.preview->foresee_link(done, kept->status);
    // As a real run would: this unchanged duplicate keeps the content for its owner's later copies.
    if (foreseen == DuplicateOutcome::link_limit) *kept = {&duplicate, before, false};
    return foreseen;
  }
  // A name that leads to the kept file already needs no new link: the status just read verifies
  // it. A symbolic link to it is still replaced by a link of its own.
  if (before.identity == kept->status.identity && !done.is_symbolic_link) {
    done.after = before;
    return DuplicateOutcome::already_linked;
  }
  std::function<void(const std::filesystem::path&)> announce;
  if (observer.about_to_link)
    announce = [&](const std::filesystem::path& temporary) {
      observer.about_to_link(done, group.group->digest, temporary);
    };
  bool held = false;
  WaitingLink link{index, folders.open(duplicate.path.parent_path(), duplicate.folder, held), {}};
  const LinkReplacement made =
      make_temporary_link(*link.folder, kept->candidate->path, duplicate.path, before.identity,
                          duplicate.folder, announce, link.temporary);
  switch (made.outcome) {
    case LinkReplacement::Outcome::changed_after_comparison:
      return changed_after_comparison(done, made.path);
    case LinkReplacement::Outcome::link_limit:
      // The kept file is full; this unchanged duplicate keeps the content for its owner's later copies.
      *kept = {&duplicate, before, false};
      return DuplicateOutcome::link_limit;
    case LinkReplacement::Outcome::linked:
      break;
  }
  // A folder that finds no room is opened again for the rename.
  if (!held) link.folder.reset();
  waiting.push_back(std::move(link));
  return std::nullopt;
}

std::string unshared_text(const std::filesystem::path& path) {
  return "共用後的資料區塊與保留的檔案不同: " + path_display_text(path);
}

// Shares the blocks of the duplicate whose status before was read with the first kept file's, and
// verifies them. The owner rule and the link limit do not apply: every file stays its own.
DuplicateOutcome share_and_verify(DuplicateReplacement& done, GroupState& group) {
  const Candidate& duplicate = *done.duplicate;
  const FileStatus& before = *done.before;
  const KeptFile& kept = group.kept.front();
  if (kept.changed) return changed_after_comparison(done, kept.candidate->path);
  if (!same_as_compared(before, duplicate.status, !group.touched.contains(before.identity)))
    return changed_after_comparison(done, duplicate.path);
  if (before.identity.device != kept.status.identity.device) return DuplicateOutcome::cross_device;
  if (const auto limited = limited_outcome(duplicate)) return *limited;
  // Another name of the kept file, or a symbolic link to it, holds no blocks of its own.
  if (before.identity == kept.status.identity) {
    done.after = before;
    return DuplicateOutcome::already_shared;
  }
  if (!group.kept_extents) group.kept_extents = extent_map(kept.candidate->path);
  const SharedExtents shared_before = shared_extents(*group.kept_extents, extent_map(duplicate.path));
  if (shared_before.all_shared()) {
    done.after = before;
    return DuplicateOutcome::already_shared;
  }
  // A content small enough to live in the file system's records has no blocks to share.
  if (shared_before.only_in_records()) return DuplicateOutcome::clone_unsupported;
  if (group.preview) {
    done.shared_now = done.is_symbolic_link ? 0 : shared_before.stored - shared_before.shared;
    return DuplicateOutcome::would_clone;
  }
  const BlockSharingAttempt attempt =
      share_blocks({kept.candidate->path, kept.status, duplicate.path, before, group.group->digest});
  group.touched.insert(before.identity);
  switch (attempt.outcome) {
    case BlockSharing::differs:
      return changed_after_comparison(done, duplicate.path);
    case BlockSharing::unsupported:
      return DuplicateOutcome::clone_unsupported;
    case BlockSharing::failed:
      done.error = attempt.system_message;
      return DuplicateOutcome::failed;
    case BlockSharing::shared:
      break;
  }
  const SharedExtents shared_after = shared_extents(*group.kept_extents, extent_map(duplicate.path));
  done.after = read_status(duplicate.path);
  if (!shared_after.all_shared() || done.after->identity != before.identity) {
    done.error = unshared_text(duplicate.path);
    return DuplicateOutcome::failed;
  }
  done.shared_now = done.is_symbolic_link || shared_after.shared < shared_before.shared
                        ? 0
                        : shared_after.shared - shared_before.shared;
  return DuplicateOutcome::cloned;
}

// The duplicate's record, its outcome unset while its link waits for the rename.
DuplicateReplacement replace_one(const Candidate& duplicate, std::size_t index,
                                 PreparedGroup::Waiting& waiting, WaitingFolders& folders,
                                 const LinkObserver& observer, GroupMethod method) {
  GroupState& group = waiting.state;
  DuplicateReplacement done;
  done.group = group.group;
  done.duplicate = &duplicate;
  done.kept = group.kept.front().candidate;
  done.kept_status = group.kept.front().status;
  done.preview = group.preview.has_value();
  try {
    done.before = read_status(duplicate.path, done.before_metadata, done.is_symbolic_link);
    // Step 3 has read the file since step 2's status; undo gives back the access time from before.
    // A file that changed otherwise meanwhile is left alone as changed after comparison.
    if (group.group->read_after_status) done.before_metadata.accessed_ns = duplicate.status.accessed_ns;
    switch (method) {
      case GroupMethod::link:
        if (const auto outcome = link_or_wait(done, index, group, waiting.links, folders, observer))
          done.outcome = *outcome;
        break;
      case GroupMethod::share_blocks:
        done.outcome = share_and_verify(done, group);
        break;
      case GroupMethod::sharing_unsupported:
        // A read-only volume was named so in step 1, and is told so here too.
        done.outcome = limited_outcome(duplicate).value_or(DuplicateOutcome::clone_unsupported);
        break;
    }
  } catch (const std::exception& error) {
    done.outcome = DuplicateOutcome::failed;
    done.error = error.what();
  }
  return done;
}

void tell_linked(const DuplicateReplacement& replaced, const DigestGroup& group,
                 const LinkObserver& observer) {
  if (observer.linked &&
      (replaced.outcome == DuplicateOutcome::linked || replaced.outcome == DuplicateOutcome::cloned))
    observer.linked(replaced, group.digest);
}

// Nothing is done with any duplicate of a group whose kept file cannot be examined: each has failed
// for the kept file's reason.
void fail_every_duplicate(GroupReplacement& done) {
  const DigestGroup& group = *done.group;
  for (std::size_t i = 1; i < group.files.size(); ++i) {
    DuplicateReplacement& untouched = done.duplicates.emplace_back();
    untouched.group = &group;
    untouched.duplicate = &group.files[i];
    untouched.kept = &group.files.front();
    untouched.error = *done.kept_error;
  }
}

}  // namespace

WaitingFolders::~WaitingFolders() = default;

std::shared_ptr<const OpenFolder> WaitingFolders::open(const std::filesystem::path& path,
                                                       const FileIdentity& identity, bool& held) {
  // Opened by its path each time, so that a folder swapped since the walk is told as before.
  auto folder = std::make_shared<const OpenFolder>(path);
  held = false;
  if (folder->identity() != identity) return folder;
  const std::lock_guard lock(mutex_);
  if (const auto found = held_.find(identity); found != held_.end()) {
    held = true;
    return found->second;
  }
  if (held_.size() >= MOST_HELD) return folder;
  held_.emplace(identity, folder);
  held = true;
  return folder;
}

PreparedGroup::PreparedGroup() = default;
PreparedGroup::~PreparedGroup() = default;
PreparedGroup::PreparedGroup(PreparedGroup&&) noexcept = default;
PreparedGroup& PreparedGroup::operator=(PreparedGroup&&) noexcept = default;

PreparedGroup prepare_group(const DigestGroup& group, bool preview, WaitingFolders& folders,
                            const LinkObserver& on_linked, GroupMethod method) {
  PreparedGroup prepared;
  GroupReplacement& done = prepared.done;
  done.group = &group;
  const Candidate& first = group.files.front();
  auto waiting = std::make_unique<PreparedGroup::Waiting>();
  GroupState& state = waiting->state;
  state.group = &group;
  done.duplicates.reserve(group.files.size() - 1);
  try {
    const FileStatus status = read_status(first.path);
    state.kept.push_back({&first, status, !same_as_compared(status, first.status)});
  } catch (const std::exception& error) {
    done.kept_error = error.what();
    fail_every_duplicate(done);
    return prepared;
  }
  if (preview) state.preview.emplace(first.path);
  for (std::size_t i = 1; i < group.files.size(); ++i) {
    const DuplicateReplacement& replaced = done.duplicates.emplace_back(
        replace_one(group.files[i], done.duplicates.size(), *waiting, folders, on_linked, method));
    if (waiting->links.empty() || waiting->links.back().duplicate != done.duplicates.size() - 1)
      tell_linked(replaced, group, on_linked);
  }
  if (!waiting->links.empty()) prepared.waiting = std::move(waiting);
  return prepared;
}

GroupReplacement finish_group(PreparedGroup& prepared, DeferredRelease* release,
                              const LinkObserver& on_linked) {
  if (prepared.waiting) {
    PreparedGroup::Waiting& waiting = *prepared.waiting;
    for (WaitingLink& link : waiting.links) {
      DuplicateReplacement& done = prepared.done.duplicates[link.duplicate];
      try {
        done.outcome = rename_and_verify(done, link, waiting.state, release);
      } catch (const std::exception& error) {
        done.outcome = DuplicateOutcome::failed;
        done.error = error.what();
      }
      tell_linked(done, *prepared.done.group, on_linked);
    }
    prepared.waiting.reset();
  }
  return std::move(prepared.done);
}

}  // namespace fenwyrd
