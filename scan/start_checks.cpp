#include "scan/start_checks.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/run_folder.hpp"
#include "history/run_history.hpp"
#include "scan/walk/file_categories.hpp"
#include "scan/walk/ignore_rules.hpp"
#include "scan/walk/volume_limit.hpp"

namespace fenwyrd {

namespace {

bool names_existing_folder(const RunFolder& folder) {
  if (folder.text.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(folder.path, error);
}

}  // namespace

std::optional<ScanOptions> check_start(const std::string& folder_text, const std::vector<bool>& categories,
                                       ScanOptions flags, const StartPrompts& prompts) {
  const RunFolder folder(folder_text);
  if (!names_existing_folder(folder)) {
    prompts.show_error("錯誤", "請選擇一個有效的資料夾！");
    return std::nullopt;
  }

  if (const std::optional<std::string> problem = exclude_choices_problem(flags.exclude, folder.path)) {
    prompts.show_error("錯誤", *problem);
    return std::nullopt;
  }

  // Known before anything is read: a run that could replace nothing does not start. A preview
  // goes on, since seeing the duplicates is still worth it.
  if (!flags.preview) {
    const VolumeLimit limit = volume_limit_of(volume_abilities(folder.path), flags.method);
    if (limit != VolumeLimit::none) {
      prompts.show_error("錯誤", limited_run_folder_text(folder.display_text, limit));
      return std::nullopt;
    }
  }

  if (const std::optional<std::string> time = previous_run_time(load_history(), folder.text)) {
    if (!prompts.ask_yes_no("重複執行確認", "此資料夾上次於【" + *time + "】處理過。\n您確定要繼續嗎？"))
      return std::nullopt;
  }

  std::vector<std::string> extensions = selected_extensions(categories);
  if (extensions.empty()) {
    prompts.show_error("錯誤", "請至少選擇一種檔案類型！");
    return std::nullopt;
  }

  // A preview changes nothing, so there is nothing to warn about. With the method chosen
  // automatically some files may still become links, so that warning stays.
  const char* warning =
      flags.method == ReplaceMethod::clone
          ? "此操作將讓重複檔案共用相同的資料區塊。每個檔案仍保持獨立：修改其中一個不會影響其他檔案。"
            "\n\n您確定要繼續嗎？"
          : "此操作將會刪除重複檔案並用硬連結取代。\n\n這個過程無法復原！強烈建議您先備份重要資料。\n\n"
            "您確定要繼續嗎？";
  if (!flags.preview && !prompts.ask_yes_no("警告", warning)) return std::nullopt;

  ScanOptions options = std::move(flags);
  options.directory = folder_text;
  options.extensions = std::move(extensions);
  return options;
}

}  // namespace fenwyrd
