/*
 * Runs the command line program with argument lists that it must refuse or accept and checks the
 * exit code, the output and the state of a small tree. The tree holds two equal files in different
 * folders, so a run that goes ahead by mistake shows as a link between them. The cases are tables
 * whose placeholders expand() replaces with paths of the tree at hand. History is looked up by the
 * tree's path, which tells whether a run was recorded for that folder.
 */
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
  // "{missing}" stands for a path in the tree that is not created.
  const char* name;
  // "{dir}" stands for the tree's folder, "{file}" for a file in it.
  std::vector<std::string> arguments;
  // 2 for arguments that are refused, 1 where the arguments are good but nobody can confirm the
  // run.
  int exit_code;
  // A part of the expected error output, not all of it; "{missing}" and "{file}" in it are
  // replaced as well.
  std::string error_text;
};

// Replaces whole arguments only: "{dir}" becomes the folder, but "--prefer={dir}" would be passed
// on as written. Unknown placeholders pass through too, which the accepted cases use for
// "{report}".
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
  // The rows fix how a line is read. An option that needs a value takes the next argument whatever
  // it looks like, so "--undo --yes" looks for a run named "--yes", and "--categories {dir}" reads
  // the folder as a category. Values are checked even when a later option replaces them or another
  // command ignores them: "movies" is refused although "images" follows it.
  const std::vector<RefusedCase> cases = {
      {"no folder", {"--yes"}, 2, "請選擇一個有效的資料夾！"},
      {"empty folder text", {"--yes", ""}, 2, "請選擇一個有效的資料夾！"},
      {"missing folder", {"--yes", "{missing}"}, 2, "請選擇一個有效的資料夾！"},
      {"a file as folder", {"--yes", "{file}"}, 2, "請選擇一個有效的資料夾！"},
      {"empty category list", {"--yes", "--categories", "", "{dir}"}, 2, "請至少選擇一種檔案類型！"},
      {"only commas", {"--yes", "--categories=,", "{dir}"}, 2, "請至少選擇一種檔案類型！"},
      {"unknown category", {"--yes", "--categories", "images,movies", "{dir}"}, 2, "movies"},
      {"category list missing", {"{dir}", "--categories"}, 2, "--categories"},
      {"unknown method", {"--yes", "--method", "reflink", "{dir}"}, 2, "未知的取代方式: reflink"},
      {"method missing", {"{dir}", "--method"}, 2, "選項 --method 需要 link、clone 或 auto"},
      {"empty method", {"--yes", "--method=", "{dir}"}, 2, "選項 --method 需要 link、clone 或 auto"},
      {"unknown option", {"--yes", "--frobnicate", "{dir}"}, 2, "--frobnicate"},
      {"report file missing", {"--yes", "{dir}", "--report"}, 2, "--report"},
      {"empty report file", {"--yes", "--report=", "{dir}"}, 2, "--report"},
      {"two folders", {"--yes", "{dir}", "{dir}"}, 2, "只能指定一個資料夾"},
      {"an option after -- is a second folder", {"--yes", "{dir}", "--", "--yes"}, 2, "多出的參數: --yes"},
      {"a lone dash is a folder", {"--yes", "-"}, 2, "請選擇一個有效的資料夾！"},
      {"a flag given a value", {"--yes=1", "{dir}"}, 2, "未知的選項: --yes=1"},
      {"help given a value", {"--help=x"}, 2, "未知的選項: --help=x"},
      {"an option's spelling run on", {"--undolast"}, 2, "未知的選項: --undolast"},
      {"a short spelling with two dashes", {"--y", "{dir}"}, 2, "未知的選項: --y"},
      {"undo given an empty name", {"--undo", ""}, 2, "選項 --undo 需要一個執行紀錄的名稱或 last"},
      {"undo= without a name", {"--undo="}, 2, "選項 --undo 需要一個執行紀錄的名稱或 last"},
      {"report given an empty path", {"--yes", "--report", "", "{dir}"}, 2, "選項 --report 需要一個檔案路徑"},
      {"a value is taken even when it looks like an option", {"--undo", "--yes"}, 2, "找不到執行紀錄: --yes"},
      {"the category list takes the folder", {"--yes", "--categories", "{dir}"}, 2, "未知的檔案類型: "},
      {"the last category list counts",
       {"--yes", "--categories", "images", "--categories", "", "{dir}"},
       2,
       "請至少選擇一種檔案類型！"},
      {"an earlier category list is still checked",
       {"--yes", "--categories", "movies", "--categories=images", "{dir}"},
       2,
       "movies"},
      {"the last undo name counts",
       {"--undo", "last", "--undo", "20000101_000000_nothing"},
       2,
       "找不到執行紀錄: 20000101_000000_nothing"},
      {"a run's option is checked with another command",
       {"--list-runs", "--categories", "movies"},
       2,
       "movies"},
      {"a run's option misses its value with another command",
       {"--undo", "last", "--report"},
       2,
       "選項 --report 需要一個檔案路徑"},
      {"help still refuses an unknown option", {"--help", "--frobnicate"}, 2, "未知的選項: --frobnicate"},
      {"version still refuses two commands",
       {"--version", "--list-runs", "--split", "{file}"},
       2,
       "--list-runs、--undo 與 --split 只能擇一使用"},
      {"help still refuses a split without paths", {"--help", "--split"}, 2, "選項 --split 需要至少一個路徑"},
      {"undo and split",
       {"--undo=last", "--split", "{file}"},
       2,
       "--list-runs、--undo 與 --split 只能擇一使用"},
      {"list runs of a folder", {"--list-runs", "{dir}"}, 2, "--list-runs 與 --undo 不需要指定資料夾"},
      {"a folder before split",
       {"{dir}", "--split", "{file}"},
       2,
       "選項 --split 之後才能列出路徑，不能另指定資料夾"},
      {"an unknown keep rule", {"--yes", "--keep", "largest", "{dir}"}, 2, "未知的保留規則: largest"},
      {"keep without a rule", {"--yes", "{dir}", "--keep"}, 2, "選項 --keep 需要一個保留規則"},
      {"prefer without a folder", {"--yes", "--prefer=", "{dir}"}, 2, "選項 --prefer 需要一個資料夾"},
      {"a preferred folder that does not exist",
       {"--yes", "--prefer", "{dir}", "--prefer", "{missing}", "{dir}"},
       2,
       "--prefer 的資料夾不存在: {missing}"},
      {"a preferred folder that is a file",
       {"--yes", "--prefer", "{file}", "{dir}"},
       2,
       "--prefer 的路徑不是資料夾: {file}"},
      {"apply with a folder", {"--apply", "{file}", "--yes", "{dir}"}, 2, "--apply 使用計畫中的資料夾"},
      {"apply with keep rules",
       {"--apply", "{file}", "--keep", "oldest"},
       2,
       "不能與 --keep、--prefer 或 --preview"},
      {"apply and undo",
       {"--apply", "{file}", "--undo", "last"},
       2,
       "--apply 不能與 --list-runs、--undo 或 --split"},
      {"apply of a file that is no plan", {"--apply", "{file}", "--yes"}, 2, "不是 JSON 文件"},
      {"no terminal and no --yes", {"{dir}"}, 1, "此操作將會刪除重複檔案並用硬連結取代。"},
  };
  // One tree serves all cases, as none may change it. If a case did link the files, the cases
  // after it would fail too, so the first failure is the one to look at.
  const TempFolder tree;
  const std::string content = seeded_content(4096, 1);
  const auto first = tree.write("a.jpg", content);
  const auto second = tree.write("sub/b.jpg", content);

  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    const auto result = run_cli(expand(refused.arguments, tree));
    EXPECT_EQ(result.exit_code, refused.exit_code);
    std::string error_text = refused.error_text;
    // The error texts name real paths, known only once the tree exists. expand() with a single
    // argument gives the same path text the program was given.
    for (const std::string name : {"{missing}", "{file}"})
      if (const auto at = error_text.find(name); at != std::string::npos)
        error_text.replace(at, name.size(), expand({name}, tree).front());
    EXPECT_NE(result.err.find(error_text), std::string::npos) << result.err;
    // Refusals go to standard error alone, so a script that reads standard output gets nothing.
    EXPECT_EQ(result.out, "");
    // Different ids and a link count of 1 show that the second file was neither linked to the
    // first nor to any other name.
    EXPECT_NE(link_status(first).file_id, link_status(second).file_id);
    EXPECT_EQ(link_status(second).link_count, 1u);
    EXPECT_EQ(read_file(second), content);
    EXPECT_FALSE(load_history(history_file()).contains(path_text(tree.path())));
  }
}

// An empty selection is a bad argument like an unknown kind: refused before a folder processed
// before is asked about, without a terminal as on one.
TEST(CliRefusals, AnEmptyCategoryListIsRefusedBeforeTheQuestionOfAFolderProcessedBefore) {
  const TempFolder tree;
  const std::string content = seeded_content(4096, 1);
  tree.write("a.jpg", content);
  const auto second = tree.write("sub/b.jpg", content);
  // This run records the folder but links nothing, as no .jpg belongs to the pdf category. The
  // folder now counts as processed before, while both files are still separate for the link counts
  // checked below.
  ASSERT_EQ(run_cli({"--yes", "--categories=pdf", path_text(tree.path())}).exit_code, 0);
  ASSERT_TRUE(load_history(history_file()).contains(path_text(tree.path())));
  // Two spellings of an empty selection, an empty value and a lone comma, without and with --yes.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--categories=", path_text(tree.path())},
        {"--categories", ",", path_text(tree.path()), "--yes"}}) {
    SCOPED_TRACE(arguments.front() + " " + arguments[1]);
    const auto result = run_cli(arguments);
    EXPECT_EQ(result.exit_code, 2);
    // The refusal must come first in the output; the search after it makes sure that the question
    // does not follow either.
    EXPECT_TRUE(result.err.starts_with("請至少選擇一種檔案類型！")) << result.err;
    EXPECT_EQ(result.err.find("重複執行確認"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(link_status(second).link_count, 1u);
  }
  if (terminals_available()) {
    // The "y" is ready as input, so a question that did come up would get its answer and the test
    // would see the question's text in the terminal output.
    const auto on_terminal = run_cli_on_terminal({"--categories=", path_text(tree.path())}, "y\n");
    EXPECT_EQ(on_terminal.exit_code, 2);
    EXPECT_NE(on_terminal.terminal.find("請至少選擇一種檔案類型！"), std::string::npos)
        << on_terminal.terminal;
    EXPECT_EQ(on_terminal.terminal.find("重複執行確認"), std::string::npos) << on_terminal.terminal;
    EXPECT_EQ(link_status(second).link_count, 1u);
  }
}

// Where options repeat, sit after the folder or belong to another command, the line still runs as
// it always did: the last category list counts, and another command's options change nothing.
TEST(CliAccepted, RepeatedMisplacedAndForeignOptionsKeepTheirEffect) {
  struct AcceptedCase {
    const char* name;
    std::vector<std::string> arguments;
    // What standard output starts with; empty for a run, whose log is checked elsewhere.
    std::string out_start;
    // Whether both names end up as one file.
    bool linked;
    // Whether the folder enters the history. This differs from linked: a run for audio alone is
    // recorded although it finds no .jpg to link, while a preview is not recorded at all.
    bool recorded;
  };
  // In the two category rows the same lists come in opposite order. With "images" last the files
  // are linked, with "audio" last they are not, which shows that the lists replace each other and
  // do not add up.
  const std::vector<AcceptedCase> cases = {
      // First, while no case has made a journal yet.
      {"run options with list runs",
       {"--list-runs", "--yes", "--preview", "--strict-dates", "--report", "{report}"},
       "沒有可還原的執行紀錄。",
       false,
       false},
      {"the last category list counts",
       {"--yes", "--categories", "audio", "--categories=images", "{dir}"},
       "",
       true,
       true},
      {"an earlier category list is replaced",
       {"--yes", "--categories=images", "--categories", "audio", "{dir}"},
       "",
       false,
       true},
      {"options after the folder", {"{dir}", "--details", "-y"}, "", true, true},
      {"a flag given twice", {"--preview", "--yes", "--preview", "--", "{dir}"}, "", false, false},
      {"run options with version",
       {"--version", "--details", "--yes", "--categories", "pdf"},
       "fenwyrd-cli ",
       false,
       false},
      {"help with a folder", {"--help", "{dir}", "--yes"}, "用法: fenwyrd-cli", false, false},
      {"version after help", {"--version", "--help"}, "用法: fenwyrd-cli", false, false},
  };
  // Each case gets a new tree, since some cases link the files. The history may be shared, as each
  // tree has a path of its own to look up.
  for (const auto& accepted : cases) {
    SCOPED_TRACE(accepted.name);
    const TempFolder tree;
    const std::string content = seeded_content(4096, 1);
    const auto first = tree.write("a.jpg", content);
    const auto second = tree.write("sub/b.jpg", content);
    auto arguments = expand(accepted.arguments, tree);
    // The report path lies in the tree, where its absence can be checked after the run:
    // --list-runs must accept --report without writing the file.
    for (auto& argument : arguments)
      if (argument == "{report}") argument = path_text(tree.path() / "report.json");

    const auto result = run_cli(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Position 0 means that the output starts with the text. Empty text is found at 0 in any
    // output, so the rows of real runs pass here whatever their log says.
    EXPECT_EQ(result.out.find(accepted.out_start), 0u) << result.out;
    const auto first_status = link_status(first);
    const auto second_status = link_status(second);
    EXPECT_EQ(first_status.device == second_status.device && first_status.file_id == second_status.file_id,
              accepted.linked);
    // The two names of a linked pair give a count of 2; a separate file has 1.
    EXPECT_EQ(second_status.link_count, accepted.linked ? 2u : 1u);
    EXPECT_EQ(read_file(second), content);
    // Checked in all cases, though just the first one names a report.
    EXPECT_FALSE(std::filesystem::exists(tree.path() / "report.json"));
    EXPECT_EQ(load_history(history_file()).contains(path_text(tree.path())), accepted.recorded);
  }
}

TEST(CliHelp, DescribesEveryOptionAndCategory) {
  const auto result = run_cli({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  // The categories are sought as one piece of text, so the help must list them in this order,
  // joined by commas and without spaces.
  for (const char* word : {"--categories",
                           "--strict-dates",
                           "--hash-progress",
                           "--details",
                           "--yes",
                           "--help",
                           "--version",
                           "--preview",
                           "--report",
                           "--method",
                           "link",
                           "clone",
                           "auto",
                           "images,office,pdf,archives,cad,videos,audio",
                           "--exclude",
                           "--min-size",
                           "--max-size",
                           "--no-ignore-files",
                           ".fenwyrdignore",
                           "@eaDir/"})
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

// Every run can be undone: the help must not say otherwise beside the --undo it documents.
TEST(CliHelp, DocumentsUndoWithoutCallingTheRunIrreversible) {
  const auto result = run_cli({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("--undo"), std::string::npos);
  // Four ways of saying that something cannot be undone. The search covers the entire help, so
  // none of them may be used there for any other matter either.
  for (const char* word : {"無法復原", "無法還原", "不能復原", "不能還原"})
    EXPECT_EQ(result.out.find(word), std::string::npos) << word;
}

TEST(CliVersion, PrintsTheProjectVersionAndTouchesNothing) {
  const auto result = run_cli({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  const std::string line_end(testing::line_end());  // standard output is in text mode, as for the run's log
  // Compares the complete output: name, version and a single line end, with nothing before or
  // after.
  EXPECT_EQ(result.out, std::string("fenwyrd-cli ") + FENWYRD_VERSION + line_end);
  EXPECT_EQ(result.err, "");
  // Holds only while no earlier run has left a history in the same place, so this test needs a
  // data folder that starts out without one.
  EXPECT_FALSE(std::filesystem::exists(history_file()));
}

}  // namespace
}  // namespace fenwyrd::testing
