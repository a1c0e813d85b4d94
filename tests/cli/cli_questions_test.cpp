#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

const std::string REPEAT_QUESTION = "重複執行確認";
const std::string WARNING = "此操作將會刪除重複檔案並用硬連結取代。";

struct QuestionCase {
  const char* name;
  History member;         // the history's member for the folder
  std::string asked;      // standard error holds this text
  std::string not_asked;  // and not this one
};

// Without a terminal the first question that comes up is shown and answered No, so which
// question comes up first tells that the start checks read the history. The checks themselves
// are tested in the engine's tests.
TEST(CliQuestions, HistoryDecidesTheFirstQuestion) {
  const History recorded = {
      {"start_time", "2024-01-02 03:04:05"}, {"end_time", "2024-01-02 03:04:09"}, {"duration", "0:00:04"}};
  const std::vector<QuestionCase> cases = {
      {"recorded run", recorded, "此資料夾上次於【2024-01-02 03:04:09】處理過。", WARNING},
      {"record that is not an object", History("2024-01-02"), WARNING, REPEAT_QUESTION},
  };
  const TempFolder tree;
  const std::string content = seeded_content(4096, 7);
  const auto first = tree.write("a.pdf", content);
  const auto second = tree.write("b.pdf", content);
  const auto folder = path_text(tree.path());

  for (const auto& question : cases) {
    SCOPED_TRACE(question.name);
    History history = History::object();
    history[folder] = question.member;
    const std::string history_text = history_file_text(history);
    {
      std::ofstream out(history_file(), std::ios::binary | std::ios::trunc);
      out << history_text;
    }
    const auto result = run_cli({folder});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(question.asked), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(question.not_asked), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(history_file()), history_text);
    EXPECT_NE(link_status(first).file_id, link_status(second).file_id);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
