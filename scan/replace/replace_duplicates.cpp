#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/path_text.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/replace/group_replacement.hpp"
#include "scan/replace/replace_duplicates.hpp"
#include "scan/replace/replacements_ahead.hpp"
#include "scan/step_names.hpp"

namespace fenwyrd {

namespace {

// Whole groups at a time: what is done on disk stays within a batch (below) of what the log
// has told so far. A chunk holds about eight links to make, or many more
// names that were links of their kept file already (a run over a tree linked before), which
// cost a status each and are not worth handing between threads one group at a time. Each chunk
// is handed over under one lock that every thread takes: at two links a chunk, that hand-over
// made most of the futex calls of tree M's step 4 on a tmpfs.
constexpr std::size_t CHUNK_WEIGHT = 128;
constexpr std::size_t LINK_WEIGHT = 16;
// The journal's lines written ahead reach the disk before any rename they announce: the links
// of a batch of chunks are all made first, then one flush, then their renames. A flush for each
// chunk of eight links made tree M's run twice as slow from a cold disk; batches of about 2,048
// links cost it two flushes (bench/README.md).
constexpr std::size_t BATCH_WEIGHT = 2048 * LINK_WEIGHT;

// For each device of a kept file, whether freeing a replaced duplicate's content waits on the disk.
std::unordered_map<std::uint64_t, bool> freeing_slowly_by_device(const DigestGroups& hashes) {
  std::unordered_map<std::uint64_t, bool> slow;
  for (const DigestGroup& group : hashes) {
    const std::uint64_t device = group.status(0).identity.device;
    if (!slow.contains(device)) slow[device] = frees_content_slowly(group.file(0).path);
  }
  return slow;
}

std::string sharing_unsupported_line(const std::filesystem::path& folder) {
  return "此檔案系統不支援共用資料區塊，其中的重複檔案不會被變更: " + path_display_text(folder);
}

// For each device of a kept file, how its groups give up their storage. Whether it can share
// blocks is asked once, of its first kept file; a device that cannot while clone was chosen is
// named once, by that file's folder.
std::unordered_map<std::uint64_t, GroupMethod> methods_by_device(const DigestGroups& hashes,
                                                                 ReplaceMethod method,
                                                                 RunReporter& reporter) {
  std::unordered_map<std::uint64_t, GroupMethod> methods;
  for (const DigestGroup& group : hashes) {
    const std::uint64_t device = group.status(0).identity.device;
    if (methods.contains(device)) continue;
    const Candidate kept = group.file(0);
    GroupMethod chosen = GroupMethod::link;
    if (method != ReplaceMethod::link) {
      if (can_share_blocks(kept.path))
        chosen = GroupMethod::share_blocks;
      else if (method == ReplaceMethod::clone) {
        chosen = GroupMethod::sharing_unsupported;
        reporter.log(sharing_unsupported_line(kept.path.parent_path()));
      }
    }
    methods[device] = chosen;
  }
  return methods;
}

// Chunks of groups, and batches of chunks: each batch's chunk ends, counted from its first group.
struct ReplacementBatch {
  std::size_t first_group = 0;
  std::vector<std::size_t> chunk_ends;
};

std::vector<ReplacementBatch> batches_of(const DigestGroups& hashes) {
  std::vector<ReplacementBatch> batches(1);
  std::size_t weight = 0, batch_weight = 0;
  for (std::size_t group = 0; group < hashes.size(); ++group) {
    const FileIdentity& kept = hashes[group].status(0).identity;
    for (std::size_t i = 1; i < hashes[group].file_count(); ++i)
      weight += hashes[group].status(i).identity == kept ? 1 : LINK_WEIGHT;
    if (weight >= CHUNK_WEIGHT || group + 1 == hashes.size()) {
      batches.back().chunk_ends.push_back(group + 1 - batches.back().first_group);
      batch_weight += weight;
      weight = 0;
      if (batch_weight >= BATCH_WEIGHT && group + 1 < hashes.size()) {
        batches.push_back({group + 1, {}});
        batch_weight = 0;
      }
    }
  }
  if (batches.back().chunk_ends.empty()) batches.pop_back();
  return batches;
}

// Logs what the group did (its detail lines when shown), counts it, and hands it to the observers.
void report_group(const GroupReplacement& done, bool show_dup_d, std::span<const DuplicateObserver> observers,
                  RunReporter& reporter, ReplacementSummary& summary) {
  if (done.group == nullptr) return;
  if (show_dup_d) {
    reporter.log(group_found_line(done.group->files.size()));
    reporter.log(kept_file_line(done.group->files.front().path));
    if (done.kept_error) reporter.log(kept_unreadable_line(*done.kept_error));
  }
  if (done.kept_error) {
    // Logged as the group's one line and counted as nothing; the observers still see each duplicate.
    for (const DuplicateReplacement& untouched : done.duplicates)
      for (const DuplicateObserver& observer : observers) observer(untouched);
    return;
  }
  for (const DuplicateReplacement& replaced : done.duplicates) {
    const OutcomeEntry entry = outcome_entry(replaced);
    if (show_dup_d) {
      reporter.log(duplicate_line(replaced.duplicate->path));
      reporter.log(entry.detail_line);
    }
    summary.duplicates_found += entry.counted.duplicates_found;
    summary.space_saved += entry.counted.space_saved;
    for (const DuplicateObserver& observer : observers) observer(replaced);
  }
}

}  // namespace

ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter,
                                      std::span<const DuplicateObserver> observers,
                                      const LinkObserver& on_linked, bool preview, ReplacementsAhead* ahead,
                                      ReplaceMethod method) {
  reporter.log(std::string(REPLACE_DUPLICATES_STEP.header_line));
  const auto methods = methods_by_device(hashes, method, reporter);
  ReplacementSummary summary;
  const StopRequest& stop = reporter.stop_request();
  // Without a group done ahead (a second run, another device), no group looks for one.
  if (ahead != nullptr && ahead->groups_done() == 0) ahead = nullptr;
  // Holding a duplicate open across its rename pays only where freeing its content waits on the
  // disk: elsewhere handing it to another thread to close costs more than the rename itself.
  const auto freeing_slowly = freeing_slowly_by_device(hashes);
  std::optional<DeferredRelease> release;
  if (std::any_of(freeing_slowly.begin(), freeing_slowly.end(),
                  [](const auto& device) { return device.second; }))
    release.emplace(DeferredRelease::Pace::alone);
  // Groups share no file, so several are replaced at once; what each did is logged and counted
  // in group order, as replacing one group after another would have.
  const unsigned threads = default_thread_count();
  const std::size_t chunks_ahead = threads;
  const auto release_for = [&](std::size_t group) {
    return freeing_slowly.at(hashes[group].status(0).identity.device) ? &*release : nullptr;
  };
  for (const ReplacementBatch& batch : batches_of(hashes)) {
    const std::size_t first = batch.first_group;
    const std::size_t count = batch.chunk_ends.back();
    std::vector<PreparedGroup> prepared(count);
    // A group held by positions is spelled out only for its batch, and given up once told.
    std::vector<DigestGroup> spelled(count);
    WaitingFolders folders;
    const auto flush = [&] {
      if (on_linked.before_renames) on_linked.before_renames();
    };
    // Whatever escapes, no link is left under its temporary name: the rest are renamed, after
    // the flush that covers them, and not told.
    struct LeftWaiting {
      std::vector<PreparedGroup>& prepared;
      const std::function<void()> flush;
      const std::function<DeferredRelease*(std::size_t)> release_for;
      const LinkObserver& on_linked;
      std::size_t first;
      ~LeftWaiting() {
        bool flushed = false;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
          if (!prepared[i].waiting) continue;
          if (!flushed) flush();
          flushed = true;
          (void)finish_group(prepared[i], release_for(first + i), on_linked);
        }
      }
    } left_waiting{prepared, flush, release_for, on_linked, first};
    bool renames_due = false;
    run_in_ordered_chunks(
        batch.chunk_ends, threads, chunks_ahead,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            const std::size_t group = first + i;
            if (hashes[group].file_count() < 2) continue;
            if (ahead != nullptr) {
              if (auto done = ahead->take(hashes[group])) {
                prepared[i].done = std::move(*done);
                continue;
              }
            }
            // Whole groups only: a group begun is finished, one not begun is left as it is.
            if (stop.requested()) continue;
            const DigestGroup& in_turn = hashes[group].candidates == nullptr
                                             ? hashes[group]
                                             : (spelled[i] = spelled_out(hashes[group]));
            prepared[i] = prepare_group(in_turn, preview, folders, on_linked,
                                        methods.at(hashes[group].status(0).identity.device));
          }
        },
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            if (prepared[i].waiting) renames_due = true;
        });
    if (renames_due) flush();
    run_in_ordered_chunks(
        batch.chunk_ends, threads, chunks_ahead,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            if (prepared[i].waiting)
              prepared[i].done = finish_group(prepared[i], release_for(first + i), on_linked);
        },
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            report_group(prepared[i].done, show_dup_d, observers, reporter, summary);
            prepared[i] = PreparedGroup{};
            spelled[i] = DigestGroup{};
          }
        });
  }
  return summary;
}

}  // namespace fenwyrd
