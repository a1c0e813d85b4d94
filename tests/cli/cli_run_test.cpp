#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/cli/cli_process.hpp"
#include "tests/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

constexpr std::size_t MIB = 1024 * 1024;
const std::string TIMESTAMP = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";
const std::string DURATION = R"(\d+:\d{2}:\d{2})";

// A line of standard output: the text itself, or a fixed start and a pattern for the
// time-dependent rest.
struct ExpectedLine {
  std::string text;
  std::string rest_pattern;
};

ExpectedLine completion(const std::string& step) {
  return {step + " 完成於 ", R"(\d{2}:\d{2}:\d{2}，耗時 )" + DURATION};
}

// Standard output is written in text mode, with the platform's line ends.
#ifdef _WIN32
const std::string LINE_END = "\r\n";
#else
const std::string LINE_END = "\n";
#endif

std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find(LINE_END, start)) != std::string::npos; start = end + LINE_END.size())
    lines.push_back(out.substr(start, end - start));
  if (start != out.size()) lines.push_back(out.substr(start));
  return lines;
}

void expect_lines(const std::string& out, const std::vector<ExpectedLine>& expected) {
  ASSERT_TRUE(out.ends_with(LINE_END)) << out;
  const auto lines = split_lines(out);
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i].rest_pattern.empty()) {
      EXPECT_EQ(lines[i], expected[i].text) << "line " << i;
    } else {
      ASSERT_TRUE(lines[i].starts_with(expected[i].text)) << "line " << i << ": " << lines[i];
      EXPECT_TRUE(
          std::regex_match(lines[i].substr(expected[i].text.size()), std::regex(expected[i].rest_pattern)))
          << "line " << i << ": " << lines[i];
    }
  }
}

std::string end_time_logged(const std::string& out) {
  const std::string prefix = "任務結束時間: ";
  const auto at = out.find(prefix);
  return at == std::string::npos ? "" : out.substr(at + prefix.size(), 19);
}

// One folder with a Chinese name and a space: two duplicate pictures, three duplicate PDFs
// (one with an upper-case extension), a text file with the pictures' content that no
// category selects, a single PNG and an empty JPEG.
class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = base_.path() / std::filesystem::path(u8"重複 檔案");
    std::filesystem::create_directory(folder_);
    picture_ = seeded_content(MIB, 1);
    document_ = seeded_content(MIB / 2, 2);
    pictures_ = {write("a.jpg", picture_), write("sub/a-copy.jpg", picture_)};
    documents_ = {write("r.pdf", document_), write("sub/r.PDF", document_),
                  write("sub/deeper/r-copy.pdf", document_)};
    text_ = write("sub/deeper/a.txt", picture_);
    write("single.png", seeded_content(1000, 3));
    write("empty.jpg", "");
  }

  std::filesystem::path write(const std::string& relative, const std::string& content) {
    const auto path = folder_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  std::vector<ExpectedLine> expected_log(std::size_t found, std::size_t candidates, std::size_t replaced,
                                         const std::string& saved) const {
    return {
        {"任務開始時間: ", TIMESTAMP},
        {"處理資料夾: " + path_text(folder_), ""},
        {"", ""},
        {"步驟 1/4: 開始搜尋符合條件的檔案...", ""},
        {"找到 " + std::to_string(found) + " 個符合條件的檔案。", ""},
        completion("步驟 1/4: 檔案搜尋"),
        {"", ""},
        {"步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...", ""},
        {"初步篩選完成。發現 " + std::to_string(candidates) + " 個檔案存在於大小 (及日期) 相同的群組中。",
         ""},
        completion("步驟 2/4: 初步篩選"),
        {"", ""},
        {"步驟 3/4: 計算潛在重複檔案的雜湊值...", ""},
        completion("步驟 3/4: 雜湊值計算"),
        {"", ""},
        {"步驟 4/4: 處理並驗證重複檔案...", ""},
        completion("步驟 4/4: 重複檔案處理"),
        {"", ""},
        {"--- 任務完成: 重複 檔案 ---", ""},
        {"總共處理了 " + std::to_string(replaced) + " 個驗證成功的重複檔案。", ""},
        {"預估節省了 " + saved + " MB 的磁碟空間。", ""},
        {"任務結束時間: ", TIMESTAMP},
        {"總執行時間: ", DURATION},
    };
  }

  // Each group is one file with as many links as names; the text file stays apart; no
  // content changed and no name appeared or vanished.
  void expect_linked_tree(const std::vector<std::string>& names_before) const {
    for (const auto* group : {&pictures_, &documents_}) {
      const auto kept = link_status(group->front());
      EXPECT_EQ(kept.link_count, group->size());
      for (const auto& path : *group) {
        const auto status = link_status(path);
        EXPECT_EQ(status.device, kept.device) << path;
        EXPECT_EQ(status.file_id, kept.file_id) << path;
      }
    }
    for (const auto& path : pictures_) EXPECT_EQ(read_file(path), picture_);
    for (const auto& path : documents_) EXPECT_EQ(read_file(path), document_);
    EXPECT_EQ(link_status(text_).link_count, 1u);
    EXPECT_NE(link_status(text_).file_id, link_status(pictures_.front()).file_id);
    EXPECT_EQ(read_file(text_), picture_);
    EXPECT_EQ(tree_names(folder_), names_before);
  }

  TempFolder base_;
  std::filesystem::path folder_;
  std::string picture_, document_;
  std::vector<std::filesystem::path> pictures_, documents_;
  std::filesystem::path text_;
};

TEST_F(CliRun, YesRunsLinksDuplicatesAndRecordsTheRunTwice) {
  const auto names = tree_names(folder_);
  const auto folder = path_text(folder_);

  const auto first = run_cli({"--yes", folder});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  expect_lines(first.out, expected_log(7, 5, 3, "2.00"));
  expect_linked_tree(names);

  const auto history = load_history(history_file());
  ASSERT_TRUE(history.contains(folder));
  const auto& entry = history[folder];
  EXPECT_EQ(entry.value("end_time", ""), end_time_logged(first.out));
  EXPECT_TRUE(std::regex_match(entry.value("start_time", ""), std::regex(TIMESTAMP)));
  EXPECT_TRUE(std::regex_match(entry.value("duration", ""), std::regex(DURATION)));

  // Names that already are links of the kept file are replaced and counted again, but
  // they free no space.
  const auto second = run_cli({"--yes", folder});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  expect_lines(second.out, expected_log(7, 5, 3, "0.00"));
  expect_linked_tree(names);
  EXPECT_EQ(load_history(history_file())[folder].value("end_time", ""), end_time_logged(second.out));
}

TEST_F(CliRun, OptionsReachTheRun) {
  // Equal whole-second times, so strict dates keep the three PDFs together.
  const auto moment = std::filesystem::last_write_time(documents_.front());
  for (const auto& path : documents_) std::filesystem::last_write_time(path, moment);

  // A trailing separator is kept: the run and its record use the text as given.
  const auto folder = path_text(folder_ / "");
  const auto result =
      run_cli({"--strict-dates", "--hash-progress", "--details", "--categories", "pdf", "--yes", folder});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto lines = split_lines(result.out);
  const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("處理資料夾: " + folder), 1);
  EXPECT_EQ(count("--- 任務完成:  ---"), 1);
  EXPECT_TRUE(load_history(history_file()).contains(folder));
  EXPECT_EQ(count("找到 3 個符合條件的檔案。"), 1);
  EXPECT_EQ(count(">> 已啟用嚴格日期比對模式 <<"), 1);
  EXPECT_EQ(count("雜湊值計算完成: 3/3"), 1);
  EXPECT_EQ(count("    -> 成功取代為硬連結 (已驗證)。"), 2);
  // The transient progress line never reaches standard output.
  EXPECT_EQ(result.out.find("正在計算雜湊值"), std::string::npos);
  EXPECT_EQ(link_status(documents_.back()).file_id, link_status(documents_.front()).file_id);
  EXPECT_NE(link_status(pictures_.back()).file_id, link_status(pictures_.front()).file_id);
}

// Nobody can answer the retry question without a terminal: it is shown and cancelled,
// and the run still ends in order.
TEST_F(CliRun, HistoryThatCannotBeSavedIsCancelledWithoutATerminal) {
  // A folder in the history file's place refuses every write, even root's.
  std::filesystem::remove(history_file());
  std::filesystem::create_directory(history_file());
  const auto result = run_cli({"--yes", path_text(folder_)});
  std::filesystem::remove(history_file());

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("儲存歷史紀錄失敗"), std::string::npos) << result.err;
  const auto lines = split_lines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "使用者已取消儲存歷史紀錄。");
  EXPECT_EQ(link_status(pictures_.back()).file_id, link_status(pictures_.front()).file_id);
}

}  // namespace
}  // namespace fenwyrd::testing
