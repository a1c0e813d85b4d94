/*
 * Runs check_start through a table of situations and compares the questions it puts to the user,
 * and whether it hands back options, with what each row expects. For each row the loop builds the
 * folder entry, writes a fresh history file, and passes in two callbacks that record each prompt
 * and answer from a script. One temporary tree serves all rows, so after each pass the test also
 * confirms that the history text is unchanged and that the two equal files in the tree are still
 * separate.
 */
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/start_checks.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// The defaulted comparison lets whole lists of prompts be compared at once, so a wrong kind,
// title, text or order fails the case.
struct Prompt {
  std::string kind, title, text;
  bool operator==(const Prompt&) const = default;
};

const Prompt INVALID_FOLDER{"error", "錯誤", "請選擇一個有效的資料夾！"};
const Prompt NO_CATEGORY{"error", "錯誤", "請至少選擇一種檔案類型！"};
const Prompt WARNING{
    "yes_no", "警告",
    "此操作將會刪除重複檔案並用硬連結取代。\n\n這個過程無法復原！強烈建議您先備份重要資料。\n\n"
    "您確定要繼續嗎？"};

// The time goes in exactly as given: rows with a recorded end time pass that text, and rows whose
// record lacks one pass 未知時間.
Prompt rerun_question(const std::string& time) {
  return {"yes_no", "重複執行確認", "此資料夾上次於【" + time + "】處理過。\n您確定要繼續嗎？"};
}

TEST(CheckStart, ChecksComeInOrderAndOnlyAllPassingGivesTheRunsOptions) {
  enum class Folder { empty, file, missing, tree, tree_with_separator };
  // A record that is an object without an end time still brings the rerun question, while one that
  // is a bare string is expected to bring none.
  enum class Record { none, with_end_time, without_end_time, not_an_object };
  struct Case {
    const char* name;
    Folder folder;
    Record record;
    bool categories_checked;
    // Used from the front, one for each yes/no question. An error prompt takes no answer.
    std::deque<bool> answers;
    std::vector<Prompt> expected;
    bool starts;
    bool preview = false;  // changes nothing, so it is not warned about
  };
  // In "processed before, Yes, no category" the single true answers the rerun question, the
  // missing category then ends the checks, and so the warning is absent from the expected list.
  const Case cases[] = {
      {"empty entry", Folder::empty, Record::none, true, {}, {INVALID_FOLDER}, false},
      {"a file", Folder::file, Record::none, true, {}, {INVALID_FOLDER}, false},
      {"a missing folder", Folder::missing, Record::none, true, {}, {INVALID_FOLDER}, false},
      {"processed before, No",
       Folder::tree,
       Record::with_end_time,
       true,
       {false},
       {rerun_question("2024-01-02 03:04:05")},
       false},
      {"processed before without end time, No",
       Folder::tree,
       Record::without_end_time,
       true,
       {false},
       {rerun_question("未知時間")},
       false},
      {"processed before, Yes, no category",
       Folder::tree,
       Record::with_end_time,
       false,
       {true},
       {rerun_question("2024-01-02 03:04:05"), NO_CATEGORY},
       false},
      {"record not an object, no category",
       Folder::tree,
       Record::not_an_object,
       false,
       {},
       {NO_CATEGORY},
       false},
      {"No to the warning", Folder::tree, Record::none, true, {false}, {WARNING}, false},
      {"processed before, Yes, No to the warning",
       Folder::tree,
       Record::without_end_time,
       true,
       {true, false},
       {rerun_question("未知時間"), WARNING},
       false},
      {"never processed, Yes", Folder::tree, Record::none, true, {true}, {WARNING}, true},
      {"processed before, Yes, Yes",
       Folder::tree,
       Record::with_end_time,
       true,
       {true, true},
       {rerun_question("2024-01-02 03:04:05"), WARNING},
       true},
      // The record is kept under the folder's text without the separator: another member.
      {"typed with a separator, Yes",
       Folder::tree_with_separator,
       Record::with_end_time,
       true,
       {true},
       {WARNING},
       true},
      {"a preview", Folder::tree, Record::none, true, {}, {}, true, true},
      {"a preview, processed before, No",
       Folder::tree,
       Record::with_end_time,
       true,
       {false},
       {rerun_question("2024-01-02 03:04:05")},
       false,
       true},
      {"a preview, processed before, Yes",
       Folder::tree,
       Record::with_end_time,
       true,
       {true},
       {rerun_question("2024-01-02 03:04:05")},
       true,
       true},
      {"a preview, no category", Folder::tree, Record::none, false, {}, {NO_CATEGORY}, false, true},
  };
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(3000, 1);
  // Both files get the same content, so they are duplicates that a real run could link together;
  // the last check of each pass relies on this.
  const auto first = tree.write("photos/beach.jpg", content);
  const auto second = tree.write("backup/beach copy.jpg", content);
  const std::string folder = tree.path().string();
  std::vector<bool> categories(FILE_CATEGORIES.size(), false);
  // Index 1 stays unchecked between two checked ones, so the extensions compared later depend on
  // the individual flags and not just on how many are set.
  categories[0] = categories[2] = true;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry;
    switch (c.folder) {
      case Folder::empty:
        break;
      case Folder::file:
        entry = first.string();
        break;
      case Folder::missing:
        entry = (tree.path() / "no such folder").string();
        break;
      case Folder::tree:
        entry = folder;
        break;
      case Folder::tree_with_separator:
        // Appending an empty path adds a trailing separator, so the entry names the same folder as
        // the plain text but is a different string from the history key.
        entry = (tree.path() / "").string();
        break;
    }
    History history = History::object();
    // This unrelated record is in each history, so even a row with Record::none has a history that
    // is not empty, and only a lookup by the folder's own key gives the expected result.
    history["/elsewhere"] = {{"end_time", "2023-05-05 05:05:05"}};
    switch (c.record) {
      case Record::none:
        break;
      case Record::with_end_time:
        // Start and end differ by five seconds, so a question showing 03:04:05 proves that the end
        // time was used.
        history[folder] = {{"start_time", "2024-01-02 03:04:00"},
                           {"end_time", "2024-01-02 03:04:05"},
                           {"duration", "0:00:05"}};
        break;
      case Record::without_end_time:
        history[folder] = {{"start_time", "2024-01-02 03:04:00"}};
        break;
      case Record::not_an_object:
        history[folder] = "2024-01-02 03:04:05";
        break;
    }
    // Kept so that the file can be compared with it byte for byte after the checks.
    const std::string history_text = history_file_text(history);
    {
      // Truncation drops the previous row's history, and binary mode keeps line ends as they are.
      // The enclosing block closes the stream, so the text is on disk before check_start runs.
      std::ofstream out(HISTORY_FILE(), std::ios::binary | std::ios::trunc);
      out << history_text;
    }

    std::vector<Prompt> shown;
    // A copy, because the table is const and the callback removes answers as it gives them.
    std::deque<bool> answers = c.answers;
    const StartPrompts prompts{
        [&](const std::string& title, const std::string& text) {
          shown.push_back({"error", title, text});
        },
        [&](const std::string& title, const std::string& text) {
          shown.push_back({"yes_no", title, text});
          // A question beyond the script is answered No instead of popping an empty deque; it has
          // already been recorded, so the comparison of prompts reports it.
          if (answers.empty()) return false;
          const bool answer = answers.front();
          answers.pop_front();
          return answer;
        },
    };
    ScanOptions flags;
    // These two are switched on to show that flags given by the caller come through into the
    // returned options.
    flags.show_hash_p = true;
    flags.show_dup_d = true;
    flags.preview = c.preview;
    const std::optional<ScanOptions> options =
        check_start(entry, c.categories_checked ? categories : std::vector<bool>(categories.size(), false),
                    flags, prompts);

    EXPECT_EQ(shown, c.expected);
    // A leftover answer means that an expected question was not asked.
    EXPECT_TRUE(answers.empty());
    // A mismatch here leaves the whole test, so the remaining rows do not run.
    ASSERT_EQ(options.has_value(), c.starts);
    if (options) {
      EXPECT_EQ(options->directory, entry) << "the folder text exactly as typed";
      EXPECT_EQ(options->extensions, selected_extensions(categories));
      EXPECT_FALSE(options->compare_dates);
      EXPECT_TRUE(options->show_hash_p);
      EXPECT_TRUE(options->show_dup_d);
      EXPECT_EQ(options->preview, c.preview);
    }
    EXPECT_EQ(testing::read_file(HISTORY_FILE()), history_text) << "the checks only read the history";
    // Hard links to one file share an identity, so differing identities show that nothing has been
    // linked, even in rows where the run may start.
    EXPECT_NE(read_status(first).identity, read_status(second).identity);
  }
}

}  // namespace
}  // namespace fenwyrd
