#include "scan/replace/group_replacement.hpp"

#include <functional>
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
  std::optional<PreviewReplacement> preview;
  // The first kept file's map, read before any of the group's blocks are shared.
  std::optional<std::vector<MappedExtent>> kept_extents;

  KeptFile* kept_for(const FileStatus& status) {
    for (KeptFile& file : kept)
      if (may_link(file.status, status)) return &file;
    return nullptr;
  }
};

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

// Links the duplicate whose status before was read, and verifies the link.
DuplicateOutcome link_and_verify(DuplicateReplacement& done, GroupState& group, DeferredRelease* release,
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
  const LinkReplacement replaced =
      replace_with_link(kept->candidate->path, kept->status.identity, duplicate.path, before.identity,
                        duplicate.folder, release, announce);
  switch (replaced.outcome) {
    case LinkReplacement::Outcome::changed_after_comparison:
      return changed_after_comparison(done, replaced.path);
    case LinkReplacement::Outcome::link_limit:
      // The kept file is full; this unchanged duplicate keeps the content for its owner's later copies.
      *kept = {&duplicate, before, false};
      return DuplicateOutcome::link_limit;
    case LinkReplacement::Outcome::linked:
      break;
  }
  done.after = read_status(duplicate.path);
  if (done.after->identity != kept->status.identity) return DuplicateOutcome::not_a_link;
  return before.identity == kept->status.identity ? DuplicateOutcome::already_linked
                                                  : DuplicateOutcome::linked;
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

DuplicateReplacement replace_one(const Candidate& duplicate, GroupState& group, DeferredRelease* release,
                                 const LinkObserver& observer, GroupMethod method) {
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
        done.outcome = link_and_verify(done, group, release, observer);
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

GroupReplacement replace_group(const DigestGroup& group, bool preview, DeferredRelease* release,
                               const LinkObserver& on_linked, GroupMethod method) {
  GroupReplacement done{&group, std::nullopt, {}};
  const Candidate& first = group.files.front();
  GroupState state;
  state.group = &group;
  done.duplicates.reserve(group.files.size() - 1);
  try {
    const FileStatus status = read_status(first.path);
    state.kept.push_back({&first, status, !same_as_compared(status, first.status)});
  } catch (const std::exception& error) {
    done.kept_error = error.what();
    fail_every_duplicate(done);
    return done;
  }
  if (preview) state.preview.emplace(first.path);
  for (std::size_t i = 1; i < group.files.size(); ++i) {
    const DuplicateReplacement& replaced =
        done.duplicates.emplace_back(replace_one(group.files[i], state, release, on_linked, method));
    if (on_linked.linked &&
        (replaced.outcome == DuplicateOutcome::linked || replaced.outcome == DuplicateOutcome::cloned))
      on_linked.linked(replaced, group.digest);
  }
  return done;
}

}  // namespace fenwyrd
