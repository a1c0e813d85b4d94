/*
 * Turns the record of one handled duplicate into what the user and the report get to see: a detail
 * line, the amounts added to the run's summary, and a fixed report name. The wording and the
 * counts come from one switch, so they cannot disagree about an outcome, while the report name has
 * a switch of its own. Short helpers word the lines about the group around these. No state is kept
 * between calls.
 */
#include "scan/replace/duplicate_outcome.hpp"

#include "base/path_text.hpp"

namespace fenwyrd {

// The numbers in braces are the duplicates counted and the bytes freed; empty braces leave the
// summary as it was. For linked and would_link, before must hold a status, because it is
// dereferenced without a check; replace_one reads it before it can set either outcome.
OutcomeEntry outcome_entry(const DuplicateReplacement& replacement) {
  switch (replacement.outcome) {
    // With a kept file of 4096 bytes, a duplicate whose link count was 1 adds {1, 4096}; with a
    // count of 2 it adds {1, 0}, as the other name still holds the content.
    case DuplicateOutcome::linked:
      // Space is freed only when the duplicate's path held the content itself and no other name
      // was left to it.
      return {"    -> 成功取代為硬連結 (已驗證)。",
              {1, !replacement.is_symbolic_link && replacement.before->link_count == 1
                      ? replacement.kept_status.size
                      : 0}};
    // Also covers a symbolic link to the kept file that was just replaced by a hard link, hence
    // the same wording as linked.
    case DuplicateOutcome::already_linked:
      return {"    -> 成功取代為硬連結 (已驗證)。", {1, 0}};
    case DuplicateOutcome::cross_device:
      return {"    -> 錯誤：跨磁碟機，無法建立硬連結。", {}};
    case DuplicateOutcome::link_limit:
      return {"    -> 已達硬連結上限，改為保留此檔案。", {}};
    case DuplicateOutcome::owner_differs:
      return {"    -> 擁有者或權限與保留的檔案不同，改為保留此檔案。", {}};
    case DuplicateOutcome::not_a_link:
      return {"    -> 驗證失敗：非硬連結！", {}};
    case DuplicateOutcome::changed_after_comparison:
    case DuplicateOutcome::failed:
      return {"    -> 錯誤：處理失敗: " + replacement.error, {}};
    case DuplicateOutcome::would_link:
      // Counted as the real run would count it: a name of the kept file itself, or a symbolic
      // link, frees nothing.
      return {"    -> 預覽：將取代為硬連結。",
              {1, !replacement.is_symbolic_link &&
                          replacement.before->identity != replacement.kept_status.identity &&
                          replacement.before->link_count == 1
                      ? replacement.kept_status.size
                      : 0}};
    // Only what was not stored in the kept file's blocks before is freed.
    case DuplicateOutcome::cloned:
      // If 4096 of 12288 stored bytes were shared before and all are now, shared_now is 8192.
      return {"    -> 成功共用資料區塊 (已驗證)。", {1, replacement.shared_now}};
    case DuplicateOutcome::already_shared:
      return {"    -> 已與保留的檔案共用資料區塊。", {1, 0}};
    case DuplicateOutcome::would_clone:
      return {"    -> 預覽：將共用資料區塊。", {1, replacement.shared_now}};
    case DuplicateOutcome::clone_unsupported:
      return {"    -> 此檔案系統不支援共用資料區塊，未變更。", {}};
    // This outcome arises in previews and real runs alike, so the preview flag picks the wording.
    case DuplicateOutcome::no_hard_links:
      return {replacement.preview ? "    -> 預覽：此磁碟不支援硬連結，不會取代。"
                                  : "    -> 此磁碟不支援硬連結，未變更。",
              {}};
    case DuplicateOutcome::read_only_volume:
      return {replacement.preview ? "    -> 預覽：此磁碟為唯讀，不會取代。" : "    -> 此磁碟為唯讀，未變更。",
              {}};
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn when a
  // new outcome has no case.
  return {"    -> 錯誤：處理失敗: " + replacement.error, {}};
}

const char* outcome_report_name(DuplicateOutcome outcome) {
  switch (outcome) {
    case DuplicateOutcome::linked:
      return "linked";
    case DuplicateOutcome::already_linked:
      return "already_linked";
    case DuplicateOutcome::would_link:
      return "would_link";
    case DuplicateOutcome::cross_device:
      return "cross_device";
    case DuplicateOutcome::changed_after_comparison:
      return "changed";
    case DuplicateOutcome::link_limit:
      return "link_limit";
    case DuplicateOutcome::owner_differs:
      return "owner_differs";
    case DuplicateOutcome::cloned:
      return "cloned";
    case DuplicateOutcome::already_shared:
      return "already_shared";
    case DuplicateOutcome::would_clone:
      return "would_clone";
    case DuplicateOutcome::clone_unsupported:
      return "clone_unsupported";
    case DuplicateOutcome::no_hard_links:
      return "no_hard_links";
    case DuplicateOutcome::read_only_volume:
      return "read_only_volume";
    // The report does not tell these two apart; only the detail line does.
    case DuplicateOutcome::not_a_link:
    case DuplicateOutcome::failed:
      return "failed";
  }
  return "failed";
}

std::string group_found_line(std::size_t file_count) {
  return "\n找到一組重複檔案 (共 " + std::to_string(file_count) + " 個):";
}

std::string kept_file_line(const std::filesystem::path& kept) {
  return "  - [保留] " + path_display_text(kept);
}

std::string kept_unreadable_line(const std::string& error) {
  return "  - 嚴重錯誤：無法取得原始檔案資訊: " + error;
}

std::string duplicate_line(const std::filesystem::path& duplicate) {
  return "  - [處理] " + path_display_text(duplicate);
}

}  // namespace fenwyrd
