/*
 * Runs the program on a pseudo-terminal, feeds it typed answers, and checks the exit code, the
 * screen, standard output and the files on disk. Each test run puts two files of equal content in
 * a fresh folder, so a shared file id afterwards shows that the run went ahead. Both tests prepare
 * the history file before the launch, because its state decides which questions come up.
 */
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

struct AnswerCase {
  const char* name;
  bool processed_before;
  std::string typed;
  int exit_code;
  bool asks_warning;
};

// On a terminal the questions are asked in turn and only y or yes goes on.
TEST(CliTerminal, TypedAnswersDecideTheRun) {
  if (!terminals_available()) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  // "\x04" is Ctrl-D, which a terminal turns into end of input. "YES" and " Yes " show that
  // neither letter case nor surrounding spaces matter.
  const std::vector<AnswerCase> cases = {
      {"yes to the warning", false, "y\n", 0, true},
      {"empty answer", false, "\n", 1, true},
      {"end of input", false, "\x04", 1, true},
      {"no to the re-run question", true, "n\n", 1, false},
      {"yes to the re-run question, no to the warning", true, "YES\nno\n", 1, true},
      {"yes to both", true, " Yes \ny\n", 0, true},
  };
  for (const auto& answer : cases) {
    SCOPED_TRACE(answer.name);
    const TempFolder tree;
    const std::string content = seeded_content(8192, 5);
    const auto kept = tree.write("a.mp3", content);
    const auto duplicate = tree.write("b.mp3", content);
    const auto folder = path_text(tree.path());
    if (answer.processed_before) {
      // Loading first and setting one entry keeps what the history already holds for other
      // folders.
      auto history = load_history(history_file());
      history[folder] = History{{"end_time", "2024-05-06 07:08:09"}};
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the program starts.
      std::ofstream(history_file(), std::ios::binary | std::ios::trunc) << history_file_text(history);
    }

    const auto result = run_cli_on_terminal({folder}, answer.typed);
    EXPECT_EQ(result.exit_code, answer.exit_code) << result.terminal;
    const auto repeat_at = result.terminal.find("此資料夾上次於【2024-05-06 07:08:09】處理過。");
    const auto warning_at = result.terminal.find("這個過程無法復原！");
    // Comparing two booleans also fails when the question appears although it should not.
    EXPECT_EQ(repeat_at != std::string::npos, answer.processed_before) << result.terminal;
    EXPECT_EQ(warning_at != std::string::npos, answer.asks_warning) << result.terminal;
    if (answer.processed_before && answer.asks_warning) {
      EXPECT_LT(repeat_at, warning_at);
    }

    const bool linked = answer.exit_code == 0;
    EXPECT_EQ(link_status(kept).file_id == link_status(duplicate).file_id, linked);
    EXPECT_EQ(read_file(duplicate), content);
    if (linked) {
      // The bar is drawn on the terminal; standard output still holds only the log.
      EXPECT_NE(result.terminal.find("100%"), std::string::npos) << result.terminal;
      EXPECT_NE(result.out.find("總共處理了 1 個驗證成功的重複檔案。\n"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find('\r'), std::string::npos);
      EXPECT_EQ(result.out.find("100%"), std::string::npos);
    } else {
      // A declined run leaves standard output empty, as the questions show up only on the
      // terminal.
      EXPECT_EQ(result.out, "");
    }
  }
}

// An empty answer retries the history's save, "c" gives up; the run still ends in order.
TEST(CliTerminal, RetryQuestionRetriesByDefault) {
  if (!terminals_available()) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  const TempFolder tree;
  const std::string content = seeded_content(8192, 6);
  const auto kept = tree.write("a.wav", content);
  const auto duplicate = tree.write("b.wav", content);
  // A folder in the history file's place refuses every write, even root's.
  std::filesystem::remove(history_file());
  std::filesystem::create_directory(history_file());
  // "y" accepts the warning, the empty line asks for another try, and "c" gives up, so the failure
  // is shown twice.
  const auto result = run_cli_on_terminal({path_text(tree.path())}, "y\n\nc\n");
  // Removes the empty folder so that later tests can write a history file here again.
  std::filesystem::remove(history_file());

  // A history that could not be saved does not turn a finished run into a failed one.
  EXPECT_EQ(result.exit_code, 0) << result.terminal;
  std::size_t asked = 0;
  for (auto at = result.terminal.find("儲存歷史紀錄失敗"); at != std::string::npos;
       at = result.terminal.find("儲存歷史紀錄失敗", at + 1))
    ++asked;
  EXPECT_EQ(asked, 2u) << result.terminal;
  EXPECT_TRUE(result.out.ends_with("\n使用者已取消儲存歷史紀錄。\n")) << result.out;
  EXPECT_EQ(link_status(kept).file_id, link_status(duplicate).file_id);
}

}  // namespace
}  // namespace fenwyrd::testing
