#include "history/run_history.hpp"

#include "base/atomic_file_write.hpp"
#include "base/line_ends.hpp"
#include "base/platform/c_library.hpp"
#include "base/user_folders.hpp"
#include "base/utf8_text.hpp"
#include "history/history_text_parser.hpp"

#include <cstdio>
#include <memory>

namespace fenwyrd {

namespace {

constexpr const char* HISTORY_FILE_NAME = ".fenwyrd_history.json";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Binary mode on both platforms: the text carries the platform's line ends, and a reader takes either.
std::FILE* open_for_reading(const std::filesystem::path& path) { return open_c_file(path, "rb"); }

// The name's own bytes where names are bytes, converted from UTF-16 on Windows.
std::string path_utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The whole file, or nothing when it cannot be opened or read to its end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  FileHandle file(open_for_reading(path));
  if (!file) return std::nullopt;
  std::string content;
  char block[65536];
  for (;;) {
    const std::size_t count = std::fread(block, 1, sizeof block, file.get());
    content.append(block, count);
    if (count < sizeof block) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return content;
}

}  // namespace

const std::filesystem::path& HISTORY_FILE() {
  static const std::filesystem::path file = home_folder() / HISTORY_FILE_NAME;
  return file;
}

History load_history(const std::filesystem::path& file) {
  const auto content = read_whole_file(file);
  if (!content) return History::object();
  // The parser would skip a byte-order mark silently; such a file counts as damaged.
  if (content->starts_with("\xEF\xBB\xBF")) return History::object();
  auto history = parse_history_text(*content);
  if (!history || !history->is_object()) return History::object();
  return std::move(*history);
}

void save_history(const History& history_data, HistoryReporter& reporter, const std::filesystem::path& file) {
  const std::string text = history_file_text(history_data);
  for (;;) {
    // The old history stays whole until the new text is entirely on the disk.
    auto error = replace_file_content(file, text);
    if (!error) return;
    *error += ": " + path_utf8(file);
    const bool retry = reporter.confirm_retry(
        "儲存歷史紀錄失敗", "無法儲存歷史紀錄檔案於:\n" + path_utf8(file) + "\n\n錯誤: " + *error +
                                "\n\n請檢查權限後點擊「重試」，或點擊「取消」跳過儲存。");
    if (!retry) {
      reporter.log("使用者已取消儲存歷史紀錄。");
      return;
    }
  }
}

void record_run(const RunFolder& folder, const HistoryEntry& entry, HistoryReporter& reporter,
                const std::filesystem::path& file) {
  History history = load_history(file);
  History record = History::object();
  record["start_time"] = entry.start_time;
  record["end_time"] = entry.end_time;
  record["duration"] = entry.duration;
  // operator[] keeps an existing member's place and appends a new one.
  history[folder.display_text] = std::move(record);
  save_history(history, reporter, file);
}

std::string history_member_name(std::string_view directory) { return valid_utf8_text(directory); }

std::optional<std::string> previous_run_time(const History& history, const std::string& directory) {
  if (!history.is_object()) return std::nullopt;
  const auto member = history.find(history_member_name(directory));
  if (member == history.end() || !member->is_object()) return std::nullopt;
  const auto end_time = member->find("end_time");
  if (end_time == member->end()) return "未知時間";
  if (end_time->is_string()) return end_time->get<std::string>();
  return end_time->dump(-1, ' ', false, History::error_handler_t::replace);
}

std::string history_file_text(const History& history) {
  const std::string text = history.dump(4, ' ', false, History::error_handler_t::strict);
  // Strings escape their control characters, so every line feed here is a line end.
  return with_line_ends(text);
}

}  // namespace fenwyrd
