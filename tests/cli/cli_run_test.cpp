#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/run_history.hpp"
#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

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
const std::string LINE_END(line_end());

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

// The digest cache lives in the user's cache folder and changes nothing of what a run logs;
// --no-cache neither makes nor reads it.
TEST_F(CliRun, NoCacheRunsWithoutTheDigestCacheAndLogsTheSame) {
  const auto folder = path_text(folder_);
  const auto cache =
      running_on_windows()
          ? std::filesystem::path(std::getenv("LOCALAPPDATA")) / "Fenwyrd" / "cache" / "digests.sqlite"
          : std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "fenwyrd" / "digests.sqlite";
  const auto without = run_cli({"--preview", "--no-cache", folder});
  EXPECT_EQ(without.exit_code, 0) << without.err;
  EXPECT_FALSE(std::filesystem::exists(cache));
  const auto with = run_cli({"--preview", folder});
  EXPECT_EQ(with.exit_code, 0) << with.err;
  EXPECT_TRUE(std::filesystem::exists(cache));
  const auto without_times = [](const std::string& out) {
    return std::regex_replace(out, std::regex(R"(\d+:\d{2}:\d{2})"), "");
  };
  EXPECT_EQ(without_times(with.out), without_times(without.out));
  EXPECT_NE(run_cli({"--help"}).out.find("--no-cache"), std::string::npos);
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

// What a preview must leave alone: every name, with its file, link count, time and bytes.
struct NameState {
  std::uint64_t file_id = 0, link_count = 0;
  std::filesystem::file_time_type modified;
  std::string content;
  bool operator==(const NameState&) const = default;
};

std::map<std::string, NameState> tree_state(const std::filesystem::path& folder) {
  std::map<std::string, NameState> state;
  for (const auto& name : tree_names(folder)) {
    const auto path = folder / std::filesystem::u8path(name);
    if (!std::filesystem::is_regular_file(path)) continue;
    const auto status = link_status(path);
    state[name] = {status.file_id, status.link_count, std::filesystem::last_write_time(path),
                   read_file(path)};
  }
  return state;
}

nlohmann::json read_report(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return nlohmann::json::parse(in);
}

// The schema's check is Python; under Wine the Windows stage runs it on the reports instead.
void expect_valid_report(const std::filesystem::path& file) {
  if (running_on_windows()) return;
  const std::string command = std::string("python3 '") + FENWYRD_SOURCE_DIR + "/tools/validate-report.py' '" +
                              file.string() + "' '" + FENWYRD_SOURCE_DIR + "/report.schema.json'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::set<std::string> reported_paths(const nlohmann::json& report, const char* outcome) {
  std::set<std::string> paths;
  for (const auto& group : report["groups"])
    for (const auto& duplicate : group["duplicates"])
      if (duplicate["outcome"] == outcome) paths.insert(duplicate["path"].get<std::string>());
  return paths;
}

// No --yes and no terminal: a preview asks no warning, changes nothing, records nothing, and its
// report lists every group the log shows; the real run then links what it listed.
TEST_F(CliRun, PreviewWithAReportAsksNothingChangesNothingAndTheRunLinksWhatItListed) {
  // A name that is not UTF-8, which Windows's names never are.
  std::optional<std::filesystem::path> odd_name;
  if (!running_on_windows()) odd_name = write("sub/\xff\xfe.jpg", picture_);
  const auto state = tree_state(folder_);
  const TempFolder reports("reports");
  const auto preview_file = reports.path() / "preview.json";

  const auto preview =
      run_cli({"--preview", "--details", "--report", path_text(preview_file), path_text(folder_)});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_EQ(preview.err, "");
  EXPECT_EQ(tree_state(folder_), state);
  EXPECT_FALSE(std::filesystem::exists(history_file()));
  const auto lines = split_lines(preview.out);
  const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  const std::size_t duplicates = odd_name ? 4 : 3;
  EXPECT_EQ(count("    -> 預覽：將取代為硬連結。"), static_cast<long>(duplicates));
  EXPECT_EQ(count("預覽完成：可處理 " + std::to_string(duplicates) + " 個重複檔案。"), 1);

  expect_valid_report(preview_file);
  const auto report = read_report(preview_file);
  EXPECT_EQ(report["folder"], path_text(folder_));
  EXPECT_TRUE(report["options"]["preview"].get<bool>());
  ASSERT_EQ(report["groups"].size(), 2u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("找到一組重複檔案 (共 "); }),
            2);
  std::size_t listed = 0;
  for (const auto& group : report["groups"]) {
    EXPECT_EQ(count("  - [保留] " + group["kept"].get<std::string>()), 1);
    for (const auto& duplicate : group["duplicates"]) {
      ++listed;
      EXPECT_EQ(duplicate["outcome"], "would_link");
      EXPECT_EQ(count("  - [處理] " + duplicate["path"].get<std::string>()), 1);
      // No name of the tree holds U+FFFD itself.
      const bool replaced = duplicate["path"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos;
      EXPECT_EQ(duplicate.contains("path_not_utf8"), replaced) << duplicate;
    }
  }
  EXPECT_EQ(listed, duplicates);
  if (odd_name) {
    EXPECT_TRUE(reported_paths(report, "would_link")
                    .contains(path_text(folder_) + "/sub/\xEF\xBF\xBD\xEF\xBF\xBD.jpg"));
  }

  const auto run_file = reports.path() / "run.json";
  const auto run = run_cli({"--yes", "--report", path_text(run_file), path_text(folder_)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_valid_report(run_file);
  const auto run_report = read_report(run_file);
  EXPECT_EQ(run_report["summary"], report["summary"]);
  EXPECT_EQ(reported_paths(run_report, "linked"), reported_paths(report, "would_link"));
  std::set<std::string> replaced;
  for (const auto& [name, after] : tree_state(folder_))
    if (after.file_id != state.at(name).file_id) replaced.insert(path_text(folder_) + "/" + name);
  if (odd_name) {
    EXPECT_NE(link_status(*odd_name).file_id,
              state.at(path_text(odd_name->lexically_relative(folder_))).file_id);
  }
  EXPECT_EQ(replaced.size(), duplicates);
}

// --method clone reaches the run and its report: no name becomes a link, whether the
// temporary folder's file system shares blocks or says it cannot (the tests on XFS and btrfs
// images show the sharing itself).
TEST_F(CliRun, CloneMakesNoLinkAndItsReportNamesTheMethod) {
  const auto state = tree_state(folder_);
  const TempFolder reports("reports");
  const auto report_file = reports.path() / "clone.json";
  const auto run = run_cli(
      {"--yes", "--details", "--method", "clone", "--report", path_text(report_file), path_text(folder_)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Every name keeps its file, link count, time and bytes.
  EXPECT_EQ(tree_state(folder_), state);
  expect_valid_report(report_file);
  const auto report = read_report(report_file);
  EXPECT_EQ(report["options"]["method"], "clone");
  const std::size_t cloned = reported_paths(report, "cloned").size();
  const std::size_t unsupported = reported_paths(report, "clone_unsupported").size();
  EXPECT_GT(cloned + unsupported, 0u);
  const auto lines = split_lines(run.out);
  const auto count = [&](const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  };
  EXPECT_EQ(count("    -> 成功共用資料區塊 (已驗證)。"), cloned);
  EXPECT_EQ(count("    -> 此檔案系統不支援共用資料區塊，未變更。"), unsupported);
}

TEST_F(CliRun, PreviewStillAsksBeforeAFolderProcessedBefore) {
  ASSERT_EQ(run_cli({"--yes", path_text(folder_)}).exit_code, 0);
  const auto preview = run_cli({"--preview", path_text(folder_)});
  EXPECT_EQ(preview.exit_code, 1);
  EXPECT_NE(preview.err.find("重複執行確認"), std::string::npos) << preview.err;
  EXPECT_EQ(preview.err.find("警告"), std::string::npos) << preview.err;
  EXPECT_EQ(preview.out, "");
}

// A report that cannot be written is refused before anything is asked or touched, or, when only
// the writing tells, said after the run with exit code 3.
TEST_F(CliRun, AReportThatCannotBeWrittenIsSaid) {
  const auto state = tree_state(folder_);
  const TempFolder reports("reports");
  struct Case {
    std::filesystem::path file;
    int exit_code;
    std::string said;
  };
  std::vector<Case> cases = {
      {reports.path() / "missing" / "r.json", 2, "報告檔案的資料夾不存在: "},
      {reports.path(), 2, "報告檔案的路徑是一個資料夾: "},
  };
  if (!running_on_windows())
    cases.push_back({"/proc/fenwyrd-report.json", 3, "無法寫入報告: "});  // refuses even root
  for (const auto& c : cases) {
    const auto result = run_cli({"--preview", "--report", path_text(c.file), path_text(folder_)});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.file;
    EXPECT_TRUE(result.err.starts_with(c.said)) << result.err;
    EXPECT_NE(result.err.find(path_text(c.file)), std::string::npos) << result.err;
    EXPECT_EQ(result.out.empty(), c.exit_code == 2) << c.file;
    EXPECT_FALSE(std::filesystem::exists(reports.path() / "missing")) << c.file;
  }
  EXPECT_EQ(tree_state(folder_), state);
}

// Windows reaches paths past MAX_PATH through the program's manifest and extended names.
TEST(CliLongPaths, ATreeWithAPathPastMaxPathIsDeduplicated) {
  TempFolder base;
  std::filesystem::path deep = base.path();
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  const std::filesystem::path reach = long_path(deep);
  const std::filesystem::path base_reach = long_path(base.path());
  std::filesystem::create_directories(reach);
  const std::string content = seeded_content(20'000, 9);
  for (const char* name : {"a.jpg", "b.jpg"}) std::ofstream(reach / name, std::ios::binary) << content;

  const auto result = run_cli({"--yes", path_text(base.path())});

  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto kept = link_status(reach / "a.jpg");
  const auto linked = link_status(reach / "b.jpg");
  EXPECT_EQ(linked.device, kept.device);
  EXPECT_EQ(linked.file_id, kept.file_id);
  EXPECT_EQ(kept.link_count, 2u);
  EXPECT_EQ(read_file(reach / "b.jpg"), content);
  std::error_code ignored;
  std::filesystem::remove_all(base_reach, ignored);
}

}  // namespace
}  // namespace fenwyrd::testing
