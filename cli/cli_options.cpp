/*
 * Turns the argument list into one Command, or throws UsageError with a message for the user.
 * parse_arguments walks the arguments from left to right, looks up each option in the OPTIONS
 * table and lets that row's function store the value in a CommandLine. command_of then checks the
 * combinations and picks the command, so a mode and the options it conflicts with may come in
 * either order. --split is the exception: once read, it changes where the operands after it go.
 * Category words and selection flags both follow the order of FILE_CATEGORIES, which ties a word
 * to its flag.
 */
#include "cli/cli_options.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/path_text.hpp"
#include "scan/walk/file_categories.hpp"
#include "scan/walk/ignore_rules.hpp"

namespace fenwyrd::cli {

namespace {

// Changes only A to Z, whatever the locale. The bytes of a multi-byte UTF-8 character are all
// above 0x7F, so Chinese text passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// The result is a view into the caller's text, not a copy, and must not outlive it.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The word between the label's last parentheses: "圖片 (Images)" gives "images".
std::string category_word(const std::string& label) {
  const auto open = label.rfind('(');
  const auto close = label.rfind(')');
  // A label without a usable pair of parentheses becomes its own word, whole and in lower case.
  if (open == std::string::npos || close == std::string::npos || close < open) return ascii_lower(label);
  // With "(Images)", open is 0 and close is 7, so 6 bytes are taken from position 1.
  return ascii_lower(std::string_view(label).substr(open + 1, close - open - 1));
}

// Serves both the refusal of an unknown category and the help text, so the two list the same
// words.
std::string joined_words(std::string_view separator) {
  std::string text;
  for (const auto& word : category_words()) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// Empty items are ignored, so "" and "," select nothing; the empty selection is refused once
// every argument is read, as the last list counts.
std::vector<bool> parse_categories(std::string_view list) {
  // The position of a word here is also the index of its flag in the result.
  const auto words = category_words();
  std::vector<bool> selected(words.size(), false);
  while (true) {
    const auto comma = list.find(',');
    // Without a comma, find gives npos and substr takes the rest of the list, which is the last
    // item.
    const auto item = trim_spaces(list.substr(0, comma));
    if (!item.empty()) {
      const auto word = ascii_lower(item);
      const auto found = std::find(words.begin(), words.end(), word);
      if (found == words.end())
        throw UsageError("未知的檔案類型: " + std::string(item) + "（可用的類型: " + joined_words(", ") +
                         "）");
      // Naming a category twice just sets its flag again.
      selected[static_cast<std::size_t>(found - words.begin())] = true;
    }
    if (comma == std::string_view::npos) break;
    // "a, ,b" is read as "a", then a blank item that is skipped, then "b". After a trailing comma
    // the list is empty, so one more empty item is skipped and the loop ends.
    list.remove_prefix(comma + 1);
  }
  return selected;
}

// The values serve as bit positions in Commands, so they must stay below the number of bits in
// unsigned.
enum class CommandKind : unsigned { run, apply, list_runs, undo, split, help, version };

// A set of commands held as bits, constexpr so that OPTIONS can be built at compile time. {run,
// split} sets bits 0 and 4, giving 17.
class Commands {
 public:
  constexpr Commands() = default;
  constexpr Commands(std::initializer_list<CommandKind> kinds) {
    for (const auto kind : kinds) bits_ |= bit(kind);
  }
  // A union: adding a command already in the set changes nothing, so a repeated option still
  // counts as one request.
  constexpr void add(Commands other) { bits_ |= other.bits_; }
  constexpr bool contains(CommandKind kind) const { return (bits_ & bit(kind)) != 0; }

 private:
  static constexpr unsigned bit(CommandKind kind) { return 1u << static_cast<unsigned>(kind); }
  unsigned bits_ = 0;
};

// What the arguments have said so far; the command is chosen once all are read.
struct CommandLine {
  RunCommand run;
  std::string undo_run;
  std::vector<std::string> split_paths;
  std::string plan_file;
  // Set by --keep and by --prefer. A flag of its own is needed because a rule that was typed out
  // may equal the default, and --apply refuses both options even then.
  bool keep_given = false;
  // Filled only by options whose row has names_command set. None of those rows names run, so an
  // empty set means a normal run.
  Commands asked;
  // Kept apart from the folder's text because an empty argument is an operand too and counts as
  // the folder given.
  bool folder_given = false;
  // Set by "--"; from then on an argument starting with "-" is an operand.
  bool options_ended = false;
};

enum class Takes {
  nothing,
  any_text,   // the next argument, or the text after "=", even when empty
  some_text,  // the same, refused when empty
};

// One option and what to do with it. Where names_command is true, belongs_to is also what gets
// added to CommandLine::asked, so such a row must list exactly the command it asks for.
struct OptionRow {
  std::string_view spelling;
  std::string_view short_spelling;
  Takes takes;
  // The refusal when the value is missing, or empty where some text is needed.
  std::string_view missing_value;
  // The commands that read what the option sets; given to another one, it is accepted and
  // changes nothing.
  Commands belongs_to;
  // The option asks for its command, beyond setting one of the command's inputs.
  bool names_command;
  // Null where asking for the command is all the option does. For an option that takes nothing,
  // value is empty.
  void (*apply)(CommandLine& line, std::string_view value);
};

void end_options(CommandLine& line, std::string_view) { line.options_ended = true; }
void set_undo_run(CommandLine& line, std::string_view value) { line.undo_run = value; }
// Looks only at operands read before --split. Later ones go to split_paths and leave folder_given
// alone, so no second check is needed at the end.
void refuse_folder_before_split(CommandLine& line, std::string_view) {
  if (line.folder_given) throw UsageError("選項 --split 之後才能列出路徑，不能另指定資料夾");
}
void set_assume_yes(CommandLine& line, std::string_view) { line.run.assume_yes = true; }
void set_compare_dates(CommandLine& line, std::string_view) { line.run.choices.compare_dates = true; }
void set_show_hash_p(CommandLine& line, std::string_view) { line.run.choices.show_hash_p = true; }
void set_show_dup_d(CommandLine& line, std::string_view) { line.run.choices.show_dup_d = true; }
void set_preview(CommandLine& line, std::string_view) { line.run.choices.preview = true; }
void set_no_cache(CommandLine& line, std::string_view) { line.run.choices.use_digest_cache = false; }
void set_report_file(CommandLine& line, std::string_view value) { line.run.report_file = value; }
void set_plan_file(CommandLine& line, std::string_view value) { line.plan_file = value; }
void set_keep_rule(CommandLine& line, std::string_view value) {
  // The rule is stored directly in keep_rules, so a later --keep replaces an earlier one.
  if (!keep_rule_from_word(std::string(value), line.run.keep_rules.keep))
    throw UsageError("未知的保留規則: " + std::string(value) +
                     "（可用的規則: first, oldest, newest, shortest-path）");
  line.keep_given = true;
}
void add_preferred_folder(CommandLine& line, std::string_view value) {
  std::error_code error;
  // A relative folder is resolved against the current directory at the time of parsing.
  const std::filesystem::path folder = std::filesystem::absolute(path_from_text(std::string(value)), error);
  if (error) throw UsageError("無法使用資料夾 " + std::string(value) + ": " + error.message());
  // A folder mistyped would otherwise prefer nothing without a word.
  const auto status = std::filesystem::status(folder, error);
  // Tested before error, because status may set error for a missing path as well; in this order a
  // missing folder gets its own message.
  if (status.type() == std::filesystem::file_type::not_found)
    throw UsageError("--prefer 的資料夾不存在: " + std::string(value));
  if (error) throw UsageError("無法使用資料夾 " + std::string(value) + ": " + error.message());
  if (!std::filesystem::is_directory(status))
    throw UsageError("--prefer 的路徑不是資料夾: " + std::string(value));
  // Repeated options add up, and the order is kept because folders listed first take precedence.
  line.run.keep_rules.prefer.push_back(normalise_path(folder));
  line.keep_given = true;
}
void set_method(CommandLine& line, std::string_view value) {
  const auto method = replace_method_of(value);
  if (!method)
    throw UsageError("未知的取代方式: " + std::string(value) + "（可用的方式: link, clone, auto）");
  line.run.choices.method = *method;
}
void add_exclude_rule(CommandLine& line, std::string_view value) {
  auto& typed = line.run.choices.exclude.typed_rules;
  // The first --exclude opens a single group named "command-line"; later ones append to its lines,
  // so the rules stay together in the order they were typed.
  if (typed.empty()) typed.push_back({"command-line", {}});
  typed.back().lines.emplace_back(value);
}
// Shared by --min-size and --max-size, so both accept the same notation and refuse a bad size with
// the same message.
std::uint64_t size_value(std::string_view value) {
  const auto size = size_of_text(value);
  if (!size) throw UsageError(bad_size_text(value));
  return *size;
}
void set_min_size(CommandLine& line, std::string_view value) {
  line.run.choices.exclude.min_size = size_value(value);
}
void set_max_size(CommandLine& line, std::string_view value) {
  line.run.choices.exclude.max_size = size_value(value);
}
void set_no_ignore_files(CommandLine& line, std::string_view) {
  line.run.choices.exclude.read_rule_files = false;
}
void set_categories(CommandLine& line, std::string_view value) {
  line.run.choices.categories = parse_categories(value);
}

using enum CommandKind;

// Values are taken as given: "--undo --yes" undoes a run named "--yes".
constexpr OptionRow OPTIONS[] = {
    {"--", "", Takes::nothing, "", {run, split}, false, end_options},
    {"--help", "-h", Takes::nothing, "", {help}, true, nullptr},
    {"--version", "", Takes::nothing, "", {version}, true, nullptr},
    {"--list-runs", "", Takes::nothing, "", {list_runs}, true, nullptr},
    {"--undo", "", Takes::some_text, "選項 --undo 需要一個執行紀錄的名稱或 last", {undo}, true, set_undo_run},
    {"--split", "", Takes::nothing, "", {split}, true, refuse_folder_before_split},
    {"--apply", "", Takes::some_text, "選項 --apply 需要一個計畫檔案", {apply}, true, set_plan_file},
    {"--yes", "-y", Takes::nothing, "", {run, apply}, false, set_assume_yes},
    {"--strict-dates", "", Takes::nothing, "", {run}, false, set_compare_dates},
    {"--hash-progress", "", Takes::nothing, "", {run}, false, set_show_hash_p},
    {"--details", "", Takes::nothing, "", {run, apply, undo, split}, false, set_show_dup_d},
    {"--preview", "", Takes::nothing, "", {run}, false, set_preview},
    {"--no-cache", "", Takes::nothing, "", {run}, false, set_no_cache},
    {"--report",
     "",
     Takes::some_text,
     "選項 --report 需要一個檔案路徑",
     {run, apply},
     false,
     set_report_file},
    {"--keep", "", Takes::some_text, "選項 --keep 需要一個保留規則", {run}, false, set_keep_rule},
    {"--prefer", "", Takes::some_text, "選項 --prefer 需要一個資料夾", {run}, false, add_preferred_folder},
    {"--categories", "", Takes::any_text, "選項 --categories 需要一個類型清單", {run}, false, set_categories},
    {"--method", "", Takes::some_text, "選項 --method 需要 link、clone 或 auto", {run}, false, set_method},
    {"--exclude", "", Takes::some_text, "選項 --exclude 需要一條排除規則", {run}, false, add_exclude_rule},
    {"--min-size", "", Takes::some_text, "選項 --min-size 需要一個檔案大小", {run}, false, set_min_size},
    {"--max-size", "", Takes::some_text, "選項 --max-size 需要一個檔案大小", {run}, false, set_max_size},
    {"--no-ignore-files", "", Takes::nothing, "", {run}, false, set_no_ignore_files},
};

// What matching_option found; a null row means the option is unknown. joined_value views the
// argument's own text, so the argument must outlive the match.
struct OptionMatch {
  const OptionRow* row = nullptr;
  // The text after "=" in "--report=FILE"; none when the value is the next argument.
  std::optional<std::string_view> joined_value;
};

OptionMatch matching_option(std::string_view argument) {
  for (const auto& row : OPTIONS) {
    // Rows without a short form hold "" there; the emptiness test keeps that from being compared
    // as a spelling.
    if (argument == row.spelling || (!row.short_spelling.empty() && argument == row.short_spelling))
      return {&row, std::nullopt};
    // For "--report=a=b" the spelling has 8 characters, argument[8] is "=" and the value is "a=b".
    // "--reports" fails at that same position, and "--yes=1" matches nothing because --yes takes
    // no value. The size test comes first so that the index is within the text.
    if (row.takes != Takes::nothing && argument.size() > row.spelling.size() &&
        argument.starts_with(row.spelling) && argument[row.spelling.size()] == '=')
      return {&row, argument.substr(row.spelling.size() + 1)};
  }
  return {};
}

// After --split every operand is a path to split, "-" and those after "--" included.
void take_operand(CommandLine& line, const std::string& argument) {
  // Depends on --split having been read already, which is why asked is updated as the arguments go
  // by rather than at the end.
  if (line.asked.contains(split)) {
    line.split_paths.push_back(argument);
    return;
  }
  // Only a second folder is refused here. Whether a folder is allowed at all depends on the mode,
  // which may still follow, so command_of decides that.
  if (line.folder_given) throw UsageError("只能指定一個資料夾，多出的參數: " + argument);
  line.run.choices.directory = argument;
  line.folder_given = true;
}

// The modes are checked even with --help or --version, which win over any other command.
Command command_of(CommandLine line) {
  // Counts the different modes asked for, not how often: "--undo a --undo b" gives 1 and undoes b,
  // while "--undo a --list-runs" gives 2 and is refused.
  const int modes = (line.asked.contains(list_runs) ? 1 : 0) + (line.asked.contains(undo) ? 1 : 0) +
                    (line.asked.contains(split) ? 1 : 0) + (line.asked.contains(apply) ? 1 : 0);
  if (modes > 1)
    throw UsageError(line.asked.contains(apply) ? "--apply 不能與 --list-runs、--undo 或 --split 一起使用"
                                                : "--list-runs、--undo 與 --split 只能擇一使用");
  // With --split folder_given cannot be true at this point: an earlier folder was refused when
  // --split was read, and later operands became paths. The second message therefore names only the
  // other two modes.
  if (modes == 1 && line.folder_given)
    throw UsageError(line.asked.contains(apply) ? "--apply 使用計畫中的資料夾，不需要另指定資料夾"
                                                : "--list-runs 與 --undo 不需要指定資料夾");
  if (line.asked.contains(apply) && (line.keep_given || line.run.choices.preview))
    throw UsageError("--apply 依計畫中保留的檔案處理，不能與 --keep、--prefer 或 --preview 一起使用");
  if (line.asked.contains(split) && line.split_paths.empty())
    throw UsageError("選項 --split 需要至少一個路徑");
  // Returned before the check for an empty category selection, so that selection does not stop the
  // help or the version. --help wins when both are given.
  if (line.asked.contains(help)) return HelpCommand{};
  if (line.asked.contains(version)) return VersionCommand{};
  if (line.asked.contains(list_runs)) return ListRunsCommand{};
  const bool show_dup_d = line.run.choices.show_dup_d;
  // line is this function's own copy, so its strings and paths can be moved into the command.
  if (line.asked.contains(undo)) return UndoCommand{std::move(line.undo_run), show_dup_d};
  if (line.asked.contains(split)) return SplitCommand{std::move(line.split_paths), show_dup_d};
  if (line.asked.contains(apply))
    return ApplyCommand{std::move(line.plan_file), line.run.assume_yes, show_dup_d,
                        std::move(line.run.report_file)};
  // With the other bad arguments, before the question of a folder processed before.
  if (std::find(line.run.choices.categories.begin(), line.run.choices.categories.end(), true) ==
      line.run.choices.categories.end())
    throw UsageError("請至少選擇一種檔案類型！");
  // Derived here, once the last --report has been read, so the flag and the file name cannot
  // disagree.
  line.run.choices.keep_report = !line.run.report_file.empty();
  // The explicit move is needed: run is a member, not a local variable, and would otherwise be
  // copied into the Command.
  return std::move(line.run);
}

}  // namespace

std::vector<std::string> category_words() {
  // Built in the order of FILE_CATEGORIES without leaving any out; parse_categories uses the
  // positions as indexes.
  std::vector<std::string> words;
  for (const auto& category : FILE_CATEGORIES) words.push_back(category_word(category.label));
  return words;
}

Command parse_arguments(const std::vector<std::string>& arguments) {
  CommandLine line;
  // One flag per category, all set, so a command line without --categories scans every type.
  // parse_categories returns a list of the same length that replaces this one.
  line.run.choices.categories.assign(FILE_CATEGORIES.size(), true);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument are operands, as is anything after "--".
    const bool is_option = !line.options_ended && argument.size() > 1 && argument.front() == '-';
    if (!is_option) {
      take_operand(line, argument);
      continue;
    }
    const auto [row, joined_value] = matching_option(argument);
    if (row == nullptr) throw UsageError("未知的選項: " + argument);
    std::string_view value;
    if (joined_value) {
      value = *joined_value;
    } else if (row->takes != Takes::nothing) {
      // The option is the last argument, so there is no value left to take.
      if (i + 1 == arguments.size()) throw UsageError(std::string(row->missing_value));
      // Moving i forward keeps the value from being read again as an option or operand. The view
      // stays valid because arguments outlives the loop.
      value = arguments[++i];
    }
    // Catches both "--report=" and "--report" followed by an empty argument. --categories takes
    // any_text, so its empty list goes on to parse_categories.
    if (row->takes == Takes::some_text && value.empty()) throw UsageError(std::string(row->missing_value));
    // Options that merely adjust a command do not ask for it: --yes belongs to run and apply but
    // leaves the choice between them open.
    if (row->names_command) line.asked.add(row->belongs_to);
    if (row->apply != nullptr) row->apply(line, value);
  }
  return command_of(std::move(line));
}

// The category words are inserted from joined_words, so they follow FILE_CATEGORIES by themselves.
// The options are described by hand: a change to OPTIONS needs a matching change in this text.
std::string help_text() {
  return "用法: fenwyrd-cli [選項] 資料夾\n"
         "\n"
         "在資料夾樹中找出內容完全相同的檔案，並將重複的副本替換為硬連結；之後修改其中一個路徑，\n"
         "共用內容的路徑都會一起改變。每次執行都可以用 --undo 還原 (見下方「還原」)。\n"
         "檢查、問題與執行步驟和視窗的「開始掃描與處理」相同，執行紀錄寫入同一個歷史紀錄檔。\n"
         "資料夾依輸入的文字原樣使用。\n"
         "\n"
         "選項:\n"
         "  --categories 清單  要掃描的檔案類型，以逗號分隔，預設為全部:\n"
         "                     " +
         joined_words(",") +
         "\n"
         "  --strict-dates     啟用嚴格日期比對 (可能錯失部分副本)\n"
         "  --hash-progress    在終端機的進度列計數已計算雜湊值的檔案 (不列出檔案)，\n"
         "                     步驟 3 結束時記入日誌\n"
         "  --details          顯示找到的每組重複檔案詳情\n"
         "  --method 方式      取代方式: link (預設) 以硬連結取代；clone 讓重複檔案共用資料區塊，\n"
         "                     每個檔案仍保持獨立 (btrfs、以 reflink 建立的 XFS)，其他檔案系統\n"
         "                     不變更；auto 可共用時共用，否則使用硬連結\n"
         "  --preview          僅預覽，不修改任何檔案 (不問「警告」，不記入歷史紀錄)\n"
         "  --no-cache         不使用摘要快取，每個候選檔案都重新讀取\n"
         "  --report 檔案      執行結束後將各組重複檔案及其結果以 JSON 寫入檔案\n"
         "                     (格式見 report.schema.json)；預覽寫下的報告就是計畫\n"
         "  --keep 規則        每組保留哪個檔案: first (掃描順序，預設)、oldest (最舊)、\n"
         "                     newest (最新)、shortest-path (路徑最短)\n"
         "  --prefer 資料夾    優先保留此資料夾中的檔案，可重複指定，先列出的優先；\n"
         "                     其餘的由 --keep 決定。擁有者、群組或權限不同的檔案仍各自保留\n"
         "  --exclude 規則     略過符合規則的檔案與資料夾，可重複指定；規則的寫法與 .gitignore\n"
         "                     相同，視為資料夾中 .fenwyrdignore 的一行：開頭或中間有 / 的規則\n"
         "                     從資料夾起比對路徑，結尾有 / 的只比對資料夾；略過的資料夾不會進入\n"
         "  --min-size 大小    略過小於此大小的檔案；大小為位元組數，或加上 K、M、G\n"
         "                     (KiB、MiB、GiB)，例如 100K\n"
         "  --max-size 大小    略過大於此大小的檔案 (兩個界限都包含在內)\n"
         "  --no-ignore-files  不讀取各資料夾中的 .fenwyrdignore 排除規則檔\n"
         "  --yes, -y          對「重複執行確認」與「警告」兩個問題都回答「是」\n"
         "  --help, -h         顯示此說明\n"
         "  --version          顯示版本\n"
         "  --                 之後的參數一律視為資料夾\n"
         "\n"
         "排除規則:\n"
         "  資料夾及其下任何資料夾中的 .fenwyrdignore 檔案，每行一條規則，套用於該檔案所在的\n"
         "  資料夾及其下；--exclude 的規則優先於這些檔案。例如:\n"
         "    fenwyrd-cli --exclude Backup/ ~/Pictures      不處理 Pictures 中任何名為 Backup 的資料夾\n"
         "    fenwyrd-cli --exclude @eaDir/ /volume1/photo  略過 NAS 在每一層建立的縮圖資料夾\n"
         "\n"
         "依計畫處理:\n"
         "  fenwyrd-cli --apply 計畫 [--yes] [--details] [--report 檔案]\n"
         "                     依預覽寫下的計畫 (可編輯其中保留的檔案與 \"link\") 處理計畫的資料夾:\n"
         "                     問題與一般執行相同，不再讀取檔案內容，只處理 \"link\": true 的\n"
         "                     重複檔案；預覽之後有變更的檔案不處理。計畫不可用時結束代碼為 2。\n"
         "\n"
         "還原 (每次執行都會記錄取代了哪些檔案):\n"
         "  fenwyrd-cli --list-runs           列出可還原的執行紀錄\n"
         "  fenwyrd-cli --undo 名稱|last      將該次執行取代的每個路徑還原為獨立的檔案，\n"
         "                                    恢復原本的內容、權限、擁有者與時間\n"
         "  fenwyrd-cli --split 路徑...       將指定的路徑分離為獨立的檔案\n"
         "  加上 --details 列出每個還原的路徑。結束代碼同下；找不到執行紀錄或指定的路徑\n"
         "  都不存在為 2，磁碟空間不足 (不做任何變更) 為 3。\n"
         "\n"
         "問題在終端機上詢問 (預設為「否」)；沒有終端機又未指定 --yes 時，\n"
         "問題顯示於標準錯誤，不做任何變更。\n"
         "標準輸出只包含執行日誌；進度列在終端機上顯示於標準錯誤。\n"
         "\n"
         "執行、依計畫處理、還原或分離期間按 Ctrl+C (或送出 SIGTERM) 會在目前的檔案\n"
         "處理完後依序停止：已完成的取代會保留，可以用 --undo 還原；再按一次 Ctrl+C\n"
         "立即結束 (下次執行會指出該次執行未依序結束)。\n"
         "\n"
         "結束代碼:\n"
         "  0  執行依序結束 (包括無需比較而提早結束)\n"
         "  1  問題未獲確認，未做任何變更\n"
         "  2  參數錯誤: 無效的資料夾、未選擇檔案類型、未知的選項或類型、不存在的 --prefer\n"
         "     資料夾、報告檔案的資料夾不存在、資料夾所在的磁碟不支援硬連結或為唯讀 (預覽照常\n"
         "     進行)、不可用的計畫、找不到或無法安全使用的執行紀錄、--split 的路徑都不存在、\n"
         "     無效的檔案大小、最小大小大於最大大小、無法使用的排除規則或排除規則檔\n"
         "  3  執行因嚴重錯誤而終止，或無法寫入報告\n"
         "  130  因 Ctrl+C 依序停止\n"
         "  143  因 SIGTERM 依序停止\n";
}

}  // namespace fenwyrd::cli
