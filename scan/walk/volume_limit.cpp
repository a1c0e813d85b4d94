/*
 * Turns a volume's abilities and the chosen replace method into the reason nothing there can be
 * replaced, and words that reason for the log or for refusing a run.
 */
#include "scan/walk/volume_limit.hpp"

#include "base/path_text.hpp"

namespace fenwyrd {

VolumeLimit volume_limit_of(const VolumeAbilities& abilities, ReplaceMethod method) {
  if (abilities.read_only) return VolumeLimit::read_only;
  // Block sharing counts only for methods other than link: without hard links, link gets
  // no_hard_links even where blocks can be shared.
  const bool shares = method != ReplaceMethod::link && abilities.block_sharing;
  if (!abilities.hard_links && !shares) return VolumeLimit::no_hard_links;
  return VolumeLimit::none;
}

std::string limited_folder_line(const std::filesystem::path& folder, VolumeLimit limit) {
  const std::string text = path_display_text(folder);
  if (limit == VolumeLimit::read_only) return "此磁碟為唯讀，其中的重複檔案不會被取代: " + text;
  return "此磁碟不支援硬連結，其中的重複檔案不會被取代: " + text;
}

std::string limited_run_folder_text(const std::string& folder, VolumeLimit limit) {
  if (limit == VolumeLimit::read_only) return "此資料夾所在的磁碟為唯讀，無法取代重複檔案: " + folder;
  return "此資料夾所在的磁碟不支援硬連結，無法取代重複檔案: " + folder;
}

}  // namespace fenwyrd
