/*
 * Clears away a temporary name that a killed run may have left beside a duplicate. The checks go
 * from the name's form, through the folders it is reached by, to the identities of both files, and
 * the removal comes last, once each has passed. The outcome they end in also chooses the log line.
 */
#include "scan/journal/temporary_names.hpp"

#include <system_error>

#include "base/path_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd {

AnnouncedTemporary remove_announced_temporary(const JournalEntry& entry, const RestoreFolders& folders) {
  const std::filesystem::path name = entry.temporary.filename();
  // Only the last part of the recorded name is used: "../x" looks for x beside the entry's path.
  AnnouncedTemporary temporary{AnnouncedTemporary::Outcome::absent, entry.path.parent_path() / name, {}};
  const auto left = [&](std::string reason) {
    temporary.outcome = AnnouncedTemporary::Outcome::left;
    temporary.reason = std::move(reason);
    return temporary;
  };
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as there and is told as
  // left.
  if (name.empty() || !std::filesystem::exists(std::filesystem::symlink_status(temporary.path, error)))
    return temporary;
  // Only a name of the form the engine makes is ever taken away.
  if (!is_temporary_link_name(name)) return left("不是暫存名稱");
  const std::unique_ptr<OpenFolder> folder = folders.open_folder_of(entry.path);
  const std::unique_ptr<OpenFolder> kept_folder = folders.open_folder_of(entry.kept_path);
  if (!folder || !kept_folder) {
    temporary.outcome = AnnouncedTemporary::Outcome::outside;
    return temporary;
  }
  // A failure here goes to the caller, while one on the kept path below means the name is left.
  const FileStatus status = folder->entry_status(name, false);
  if (status.is_folder || status.is_symbolic_link || status.identity != entry.kept_identity)
    return left("已不是保留檔案的硬連結");
  // Where the kept path no longer names the file, this name may be the last of its content.
  try {
    if (kept_folder->entry_status(entry.kept_path.filename(), false).identity != entry.kept_identity)
      return left("保留檔案已不在原處");
  } catch (const FileSystemError&) {
    return left("保留檔案已不在原處");
  }
  folder->remove_name(name);
  temporary.outcome = AnnouncedTemporary::Outcome::removed;
  return temporary;
}

std::string announced_temporary_line(const AnnouncedTemporary& temporary) {
  if (temporary.outcome == AnnouncedTemporary::Outcome::removed)
    return "已移除上次執行留下的暫存名稱: " + path_display_text(temporary.path);
  return path_line("略過", temporary.path) + ": 暫存名稱" + temporary.reason + "，未移除";
}

}  // namespace fenwyrd
