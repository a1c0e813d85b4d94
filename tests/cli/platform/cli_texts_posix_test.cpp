#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/temp_folder.hpp"

// The texts beside the program say what it does: the README's report example is one the program
// could write, and the help and the manual page give the same exit codes. The texts are the same
// files for every build; they are read where the source tree is at hand.
namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string source_file(const std::string& relative) {
  return read_file(fs::path(FENWYRD_SOURCE_DIR) / relative);
}

// Every member's place, array items as one: "groups[].duplicates[].status.mtime_sec".
void collect_members(const Json& value, const std::string& where, std::set<std::string>& members) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const std::string place = where.empty() ? name : where + "." + name;
      members.insert(place);
      collect_members(member, place, members);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_members(item, where + "[]", members);
  }
}

std::set<std::string> members_of(const Json& report) {
  std::set<std::string> members;
  collect_members(report, "", members);
  return members;
}

// The exit code of the schema's check.
int validate(const fs::path& file) {
  const std::string command = std::string("python3 '") + FENWYRD_SOURCE_DIR + "/tools/validate-report.py' '" +
                              file.string() + "' '" + FENWYRD_SOURCE_DIR + "/report.schema.json' >/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadmeReport, TheExampleIsValidAndHoldsEveryMemberARunWrites) {
  const std::string readme = source_file("README.md");
  const std::string start_mark = "$ cat report.json\n", end_mark = "\n$ tools/validate-report.py";
  const auto start = readme.find(start_mark);
  ASSERT_NE(start, std::string::npos);
  const auto end = readme.find(end_mark, start);
  ASSERT_NE(end, std::string::npos);
  const TempFolder reports("reports");
  const fs::path example_file = reports.write(
      "example.json", readme.substr(start + start_mark.size(), end - start - start_mark.size()) + "\n");
  EXPECT_EQ(validate(example_file), 0);
  const Json example = Json::parse(read_file(example_file));

  // A preview and a run over a tree of one group, as the example shows.
  const OwnDataFolder data;
  const TempFolder tree;
  const std::string content = seeded_content(4096, 3);
  tree.write("backup/report.pdf", content);
  tree.write("photos/report.pdf", content);
  for (const char* mode : {"--preview", "--yes"}) {
    SCOPED_TRACE(mode);
    const fs::path file = reports.path() / (std::string(mode + 2) + ".json");
    const auto run =
        run_cli({mode, "--categories", "pdf", "--report", path_text(file), path_text(tree.path())});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json written = Json::parse(read_file(file));
    EXPECT_EQ(example["fenwyrd_report"], written["fenwyrd_report"]);
    for (const std::string& member : members_of(written))
      EXPECT_TRUE(members_of(example).contains(member)) << member;
  }
}

// Reports of every form stay valid, each with the times of its own form: the seeds of the plan
// reader's fuzzer hold one of each.
TEST(ReportSchema, AReportOfEachFormIsValidWithTheTimesOfItsForm) {
  const TempFolder reports("reports");
  const struct {
    const char* seed;
    int version;
  } forms[] = {{"version_1.json", 1}, {"version_2.json", 2}, {"preview_plan.json", 3}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.seed);
    const std::string text = source_file(std::string("fuzz/corpus/plan_reader/") + form.seed);
    EXPECT_EQ(Json::parse(text)["fenwyrd_report"], form.version);
    EXPECT_EQ(validate(reports.write(form.seed, text)), 0);
  }
  // The other form's change time in each form that has statuses.
  Json second = Json::parse(source_file("fuzz/corpus/plan_reader/version_2.json"));
  Json& second_status = second["groups"][0]["kept_status"];
  second_status["ctime_sec"] = 1;
  second_status["ctime_nsec"] = 0;
  second_status.erase("ctime_ns");
  Json third = Json::parse(source_file("fuzz/corpus/plan_reader/preview_plan.json"));
  third["groups"][0]["duplicates"][0]["status"]["ctime_ns"] = 1'000'000'000;
  Json beyond = Json::parse(source_file("fuzz/corpus/plan_reader/preview_plan.json"));
  beyond["groups"][0]["kept_status"]["mtime_nsec"] = 1'000'000'000;
  for (const auto& [name, report] :
       {std::pair{"second.json", second}, {"third.json", third}, {"beyond.json", beyond}})
    EXPECT_EQ(validate(reports.write(name, report.dump(2))), 1) << name;
}

// The numbers listed under the help's "結束代碼:" and the manual page's EXIT STATUS.
std::set<int> help_exit_codes(const std::string& help, std::map<int, std::string>& texts) {
  std::set<int> codes;
  const auto section = help.find("結束代碼:\n");
  if (section == std::string::npos) return codes;
  const std::regex code_line("^  ([0-9]+)  ");
  int current = -1;
  std::istringstream lines(help.substr(section));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, code_line)) codes.insert(current = std::stoi(match[1]));
    if (current >= 0) texts[current] += line + " ";
  }
  return codes;
}

std::set<int> manual_exit_codes(const std::string& manual, std::map<int, std::string>& texts) {
  std::set<int> codes;
  const auto section = manual.find("\n.SH EXIT STATUS\n");
  if (section == std::string::npos) return codes;
  const auto section_end = manual.find("\n.SH ", section + 1);
  std::istringstream lines(manual.substr(section + 1, section_end - section - 1));
  int current = -1;
  bool after_tp = false;
  for (std::string line; std::getline(lines, line);) {
    if (after_tp && line.starts_with(".B ")) codes.insert(current = std::stoi(line.substr(3)));
    after_tp = line == ".TP";
    // The text as read: font requests and escapes left out.
    std::string plain = std::regex_replace(line, std::regex("^\\.[A-Z]+ ?"), "");
    plain = std::regex_replace(plain, std::regex("\\\\"), "");
    if (current >= 0) texts[current] += plain + " ";
  }
  return codes;
}

TEST(CliTexts, TheHelpAndTheManualPageListTheSameExitCodesForTheSameCauses) {
  const auto help = run_cli({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  std::map<int, std::string> help_texts, manual_texts;
  const std::set<int> in_help = help_exit_codes(help.out, help_texts);
  const std::set<int> in_manual = manual_exit_codes(source_file("cli/fenwyrd-cli.1"), manual_texts);
  EXPECT_EQ(in_help, (std::set<int>{0, 1, 2, 3, 130, 143}));
  EXPECT_EQ(in_help, in_manual);
  // Each cause of bad arguments in both, in the words of each.
  const struct {
    const char* manual;
    const char* help;
  } causes[] = {
      {"no valid folder", "無效的資料夾"},
      {"no kind of file selected", "未選擇檔案類型"},
      {"unknown option or kind", "未知的選項或類型"},
      {"--prefer folder that does not exist", "不存在的 --prefer"},
      {"--report file whose folder is missing", "報告檔案的資料夾不存在"},
      {"takes no hard links", "不支援硬連結"},
      {"mounted read-only", "唯讀"},
      {"a plan refused", "不可用的計畫"},
      {"another user could write", "無法安全使用的執行紀錄"},
      {"none of the paths exists", "--split 的路徑都不存在"},
      {"that is no size or a minimum above the maximum", "無效的檔案大小、最小大小大於最大大小"},
      {"rule file of the run's folder that cannot be used", "排除規則檔"},
  };
  for (const auto& cause : causes) {
    EXPECT_NE(manual_texts[2].find(cause.manual), std::string::npos) << cause.manual << "\n"
                                                                     << manual_texts[2];
    EXPECT_NE(help_texts[2].find(cause.help), std::string::npos) << cause.help << "\n" << help_texts[2];
  }
}

}  // namespace
}  // namespace fenwyrd::testing
