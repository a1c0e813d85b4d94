#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fenwyrd_version.hpp"
#include "history/run_history.hpp"
#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

struct RefusedCase {
  const char* name;
  // "{dir}" stands for the tree's folder, "{file}" for a file in it.
  std::vector<std::string> arguments;
  int exit_code;
  std::string error_text;
};

std::vector<std::string> expand(const std::vector<std::string>& arguments, const TempFolder& tree) {
  std::vector<std::string> expanded;
  for (const auto& argument : arguments) {
    if (argument == "{dir}")
      expanded.push_back(path_text(tree.path()));
    else if (argument == "{file}")
      expanded.push_back(path_text(tree.path() / "a.jpg"));
    else if (argument == "{missing}")
      expanded.push_back(path_text(tree.path() / "missing"));
    else
      expanded.push_back(argument);
  }
  return expanded;
}

// Every refusal happens before anything is touched: no log, no link, no history record.
TEST(CliRefusals, RefusedCommandLinesChangeNothing) {
  const std::vector<RefusedCase> cases = {
      {"no folder", {"--yes"}, 2, "請選擇一個有效的資料夾！"},
      {"empty folder text", {"--yes", ""}, 2, "請選擇一個有效的資料夾！"},
      {"missing folder", {"--yes", "{missing}"}, 2, "請選擇一個有效的資料夾！"},
      {"a file as folder", {"--yes", "{file}"}, 2, "請選擇一個有效的資料夾！"},
      {"empty category list", {"--yes", "--categories", "", "{dir}"}, 2, "請至少選擇一種檔案類型！"},
      {"only commas", {"--yes", "--categories=,", "{dir}"}, 2, "請至少選擇一種檔案類型！"},
      {"unknown category", {"--yes", "--categories", "images,movies", "{dir}"}, 2, "movies"},
      {"category list missing", {"{dir}", "--categories"}, 2, "--categories"},
      {"unknown option", {"--yes", "--frobnicate", "{dir}"}, 2, "--frobnicate"},
      {"report file missing", {"--yes", "{dir}", "--report"}, 2, "--report"},
      {"empty report file", {"--yes", "--report=", "{dir}"}, 2, "--report"},
      {"two folders", {"--yes", "{dir}", "{dir}"}, 2, "只能指定一個資料夾"},
      {"no terminal and no --yes", {"{dir}"}, 1, "此操作將會刪除重複檔案並用硬連結取代。"},
  };
  const TempFolder tree;
  const std::string content = seeded_content(4096, 1);
  const auto first = tree.write("a.jpg", content);
  const auto second = tree.write("sub/b.jpg", content);

  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    const auto result = run_cli(expand(refused.arguments, tree));
    EXPECT_EQ(result.exit_code, refused.exit_code);
    EXPECT_NE(result.err.find(refused.error_text), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(link_status(first).file_id, link_status(second).file_id);
    EXPECT_EQ(link_status(second).link_count, 1u);
    EXPECT_EQ(read_file(second), content);
    EXPECT_FALSE(load_history(history_file()).contains(path_text(tree.path())));
  }
}

TEST(CliHelp, DescribesEveryOptionAndCategory) {
  const auto result = run_cli({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  for (const char* word :
       {"--categories", "--strict-dates", "--hash-progress", "--details", "--yes", "--help", "--version",
        "--preview", "--report", "images,office,pdf,archives,cad,videos,audio"})
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

TEST(CliVersion, PrintsTheProjectVersionAndTouchesNothing) {
  const auto result = run_cli({"--version"});
  EXPECT_EQ(result.exit_code, 0);
#ifdef _WIN32
  const std::string line_end = "\r\n";  // standard output is in text mode, as for the run's log
#else
  const std::string line_end = "\n";
#endif
  EXPECT_EQ(result.out, std::string("fenwyrd-cli ") + FENWYRD_VERSION + line_end);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(history_file()));
}

}  // namespace
}  // namespace fenwyrd::testing
