#include "cli/cli_options.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "scan/walk/file_categories.hpp"

namespace fenwyrd::cli {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The word between the label's last parentheses: "圖片 (Images)" gives "images".
std::string category_word(const std::string& label) {
  const auto open = label.rfind('(');
  const auto close = label.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return ascii_lower(label);
  return ascii_lower(std::string_view(label).substr(open + 1, close - open - 1));
}

std::string joined_words(std::string_view separator) {
  std::string text;
  for (const auto& word : category_words()) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// Empty items are ignored, so "" and "," select nothing; the empty selection is refused
// later, at the same point as in the window.
std::vector<bool> parse_categories(std::string_view list) {
  const auto words = category_words();
  std::vector<bool> selected(words.size(), false);
  while (true) {
    const auto comma = list.find(',');
    const auto item = trim_spaces(list.substr(0, comma));
    if (!item.empty()) {
      const auto word = ascii_lower(item);
      const auto found = std::find(words.begin(), words.end(), word);
      if (found == words.end())
        throw UsageError("未知的檔案類型: " + std::string(item) + "（可用的類型: " + joined_words(", ") +
                         "）");
      selected[static_cast<std::size_t>(found - words.begin())] = true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return selected;
}

}  // namespace

std::vector<std::string> category_words() {
  std::vector<std::string> words;
  for (const auto& category : FILE_CATEGORIES) words.push_back(category_word(category.label));
  return words;
}

CliOptions parse_arguments(const std::vector<std::string>& arguments) {
  CliOptions options;
  options.categories.assign(FILE_CATEGORIES.size(), true);
  bool folder_given = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool is_option = !options_ended && argument.size() > 1 && argument.front() == '-';
    if (!is_option && options.split) {
      options.split_paths.push_back(argument);
    } else if (!is_option) {
      if (folder_given) throw UsageError("只能指定一個資料夾，多出的參數: " + argument);
      options.directory = argument;
      folder_given = true;
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      options.show_help = true;
    } else if (argument == "--version") {
      options.show_version = true;
    } else if (argument == "--list-runs") {
      options.list_runs = true;
    } else if (argument == "--undo") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty())
        throw UsageError("選項 --undo 需要一個執行紀錄的名稱或 last");
      options.undo_run = arguments[++i];
    } else if (argument.starts_with("--undo=")) {
      options.undo_run = argument.substr(sizeof("--undo=") - 1);
      if (options.undo_run.empty()) throw UsageError("選項 --undo 需要一個執行紀錄的名稱或 last");
    } else if (argument == "--split") {
      if (folder_given) throw UsageError("選項 --split 之後才能列出路徑，不能另指定資料夾");
      options.split = true;
    } else if (argument == "--yes" || argument == "-y") {
      options.assume_yes = true;
    } else if (argument == "--strict-dates") {
      options.compare_dates = true;
    } else if (argument == "--hash-progress") {
      options.show_hash_p = true;
    } else if (argument == "--details") {
      options.show_dup_d = true;
    } else if (argument == "--preview") {
      options.preview = true;
    } else if (argument == "--report") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty())
        throw UsageError("選項 --report 需要一個檔案路徑");
      options.report_file = arguments[++i];
    } else if (argument.starts_with("--report=")) {
      options.report_file = argument.substr(sizeof("--report=") - 1);
      if (options.report_file.empty()) throw UsageError("選項 --report 需要一個檔案路徑");
    } else if (argument == "--categories") {
      if (i + 1 == arguments.size()) throw UsageError("選項 --categories 需要一個類型清單");
      options.categories = parse_categories(arguments[++i]);
    } else if (argument.starts_with("--categories=")) {
      options.categories = parse_categories(std::string_view(argument).substr(sizeof("--categories=") - 1));
    } else {
      throw UsageError("未知的選項: " + argument);
    }
  }
  const int modes =
      (options.list_runs ? 1 : 0) + (options.undo_run.empty() ? 0 : 1) + (options.split ? 1 : 0);
  if (modes > 1) throw UsageError("--list-runs、--undo 與 --split 只能擇一使用");
  if (modes == 1 && folder_given) throw UsageError("--list-runs 與 --undo 不需要指定資料夾");
  if (options.split && options.split_paths.empty()) throw UsageError("選項 --split 需要至少一個路徑");
  return options;
}

std::string help_text() {
  return "用法: fenwyrd-cli [選項] 資料夾\n"
         "\n"
         "在資料夾樹中找出內容完全相同的檔案，並將重複的副本替換為硬連結。此操作無法復原。\n"
         "檢查、問題與執行步驟和視窗的「開始掃描與處理」相同，執行紀錄寫入同一個歷史紀錄檔。\n"
         "資料夾依輸入的文字原樣使用。\n"
         "\n"
         "選項:\n"
         "  --categories 清單  要掃描的檔案類型，以逗號分隔，預設為全部:\n"
         "                     " +
         joined_words(",") +
         "\n"
         "  --strict-dates     啟用嚴格日期比對 (可能錯失部分副本)\n"
         "  --hash-progress    顯示計算雜湊值的詳細進度\n"
         "  --details          顯示找到的每組重複檔案詳情\n"
         "  --preview          僅預覽，不修改任何檔案 (不問「警告」，不記入歷史紀錄)\n"
         "  --report 檔案      執行結束後將各組重複檔案及其結果以 JSON 寫入檔案\n"
         "                     (格式見 report.schema.json)\n"
         "  --yes, -y          對「重複執行確認」與「警告」兩個問題都回答「是」\n"
         "  --help, -h         顯示此說明\n"
         "  --version          顯示版本\n"
         "  --                 之後的參數一律視為資料夾\n"
         "\n"
         "還原 (每次執行都會記錄取代了哪些檔案):\n"
         "  fenwyrd-cli --list-runs           列出可還原的執行紀錄\n"
         "  fenwyrd-cli --undo 名稱|last      將該次執行取代的每個路徑還原為獨立的檔案，\n"
         "                                    恢復原本的內容、權限、擁有者與時間\n"
         "  fenwyrd-cli --split 路徑...       將指定的路徑分離為獨立的檔案\n"
         "  加上 --details 列出每個還原的路徑。結束代碼同下；找不到執行紀錄為 2，\n"
         "  磁碟空間不足 (不做任何變更) 為 3。\n"
         "\n"
         "問題在終端機上詢問 (預設為「否」)；沒有終端機又未指定 --yes 時，\n"
         "問題顯示於標準錯誤，不做任何變更。\n"
         "標準輸出只包含執行日誌；進度列在終端機上顯示於標準錯誤。\n"
         "\n"
         "結束代碼:\n"
         "  0  執行依序結束 (包括無需比較而提早結束)\n"
         "  1  問題未獲確認，未做任何變更\n"
         "  2  參數錯誤: 無效的資料夾、未選擇檔案類型、未知的選項或類型\n"
         "  3  執行因嚴重錯誤而終止，或無法寫入報告\n";
}

}  // namespace fenwyrd::cli
