#include <unordered_set>

#include "scan/ordered_chunks.hpp"
#include "scan/path_text.hpp"
#include "scan/replace_with_link.hpp"
#include "scan/run_steps.hpp"
#include "scan/step_names.hpp"

namespace fenwyrd {

namespace {

// The change time catches a rewrite that restores the modification time (cp -p), but the
// group's own links move it too: for a file this group already linked or unlinked, it says nothing.
bool same_as_compared(const FileStatus& now, const FileStatus& compared, bool compare_change_time = true) {
  return now.size == compared.size && now.modified_ns == compared.modified_ns &&
         now.identity == compared.identity && (!compare_change_time || now.changed_ns == compared.changed_ns);
}

// One group at a time, and no more groups ahead than threads: what is done on disk stays close
// to what the log has told so far.
constexpr std::size_t GROUPS_PER_CHUNK = 2;

// What replacing one group did: its detail lines (when shown) and what it counted.
struct GroupOutcome {
  std::vector<std::string> lines;
  ReplacementSummary summary;
};

// Keeps the group's first file and replaces each other file by a link to it.
GroupOutcome replace_group(const DigestGroup& group, bool show_dup_d, DeferredRelease& release) {
  GroupOutcome outcome;
  ReplacementSummary& summary = outcome.summary;
  const auto detail = [&](const std::string& line) {
    if (show_dup_d) outcome.lines.push_back(line);
  };
  const Candidate* original_file = &group.files.front();
  detail("\n找到一組重複檔案 (共 " + std::to_string(group.files.size()) + " 個):");
  detail("  - [保留] " + path_display_text(original_file->path));

  FileStatus original_stat;
  try {
    original_stat = read_status(original_file->path);
  } catch (const std::exception& error) {
    detail(std::string("  - 嚴重錯誤：無法取得原始檔案資訊: ") + error.what());
    return outcome;
  }
  std::uint64_t original_size = original_stat.size;
  bool original_changed = !same_as_compared(original_stat, original_file->status);
  std::unordered_set<FileIdentity, FileIdentityHash> touched;  // files whose link counts this group changed

  for (std::size_t i = 1; i < group.files.size(); ++i) {
    const Candidate& duplicate = group.files[i];
    detail("  - [處理] " + path_display_text(duplicate.path));
    try {
      const FileStatus duplicate_stat_before = read_status(duplicate.path);
      // Content that changed since it was hashed, or a name that now leads elsewhere,
      // must never be replaced.
      if (original_changed) throw ChangedAfterComparison(original_file->path);
      const bool touched_here = touched.contains(duplicate_stat_before.identity);
      if (!same_as_compared(duplicate_stat_before, duplicate.status, !touched_here))
        throw ChangedAfterComparison(duplicate.path);
      if (duplicate_stat_before.identity.device != original_stat.identity.device) {
        detail("    -> 錯誤：跨磁碟機，無法建立硬連結。");
        continue;
      }
      touched.insert(original_stat.identity);
      touched.insert(duplicate_stat_before.identity);
      try {
        replace_with_link(original_file->path, original_stat.identity, duplicate.path,
                          duplicate_stat_before.identity, duplicate.folder, &release);
      } catch (const LinkLimitReached&) {
        // The kept file is full; this unchanged duplicate keeps the content for the rest of the group.
        detail("    -> 已達硬連結上限，改為保留此檔案。");
        original_file = &duplicate;
        original_stat = duplicate_stat_before;
        original_size = original_stat.size;
        original_changed = false;
        continue;
      }
      const FileStatus duplicate_stat_after = read_status(duplicate.path);
      if (duplicate_stat_after.identity != original_stat.identity) {
        detail("    -> 驗證失敗：非硬連結！");
        continue;
      }
      detail("    -> 成功取代為硬連結 (已驗證)。");
      ++summary.duplicates_found;
      // Space is freed only when the duplicate's content had no other name left.
      if (duplicate_stat_before.identity != original_stat.identity && duplicate_stat_before.link_count == 1)
        summary.space_saved += original_size;
    } catch (const std::exception& error) {
      detail(std::string("    -> 錯誤：處理失敗: ") + error.what());
    }
  }
  return outcome;
}

}  // namespace

ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter) {
  reporter.log(std::string(REPLACE_DUPLICATES_STEP.header_line));
  ReplacementSummary summary;
  DeferredRelease release;
  // Groups share no file, so several are replaced at once; what each did is logged and counted
  // in group order, as replacing one group after another would have.
  const unsigned threads = default_thread_count();
  const std::size_t ahead = threads;
  std::vector<GroupOutcome> outcomes((ahead + 1) * GROUPS_PER_CHUNK);
  const auto outcome_of = [&](std::size_t group) -> GroupOutcome& {
    return outcomes[group % outcomes.size()];
  };
  run_in_ordered_chunks(
      hashes.size(), GROUPS_PER_CHUNK, threads, ahead,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t group = begin; group < end; ++group)
          outcome_of(group) = hashes[group].files.size() < 2
                                  ? GroupOutcome{}
                                  : replace_group(hashes[group], show_dup_d, release);
      },
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t group = begin; group < end; ++group) {
          GroupOutcome& outcome = outcome_of(group);
          for (const auto& line : outcome.lines) reporter.log(line);
          summary.duplicates_found += outcome.summary.duplicates_found;
          summary.space_saved += outcome.summary.space_saved;
          outcome = GroupOutcome{};
        }
      });
  return summary;
}

}  // namespace fenwyrd
