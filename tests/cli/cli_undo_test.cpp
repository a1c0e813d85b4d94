/*
 * Drives --undo, --list-runs and --split through the program and judges them by the files on disk
 * as well as by the printed text. The undo tests first make a real run that links equal files,
 * since that run is what "last" refers to, while the split tests create their hard links directly.
 * Device and file id tell whether two names share a file; link counts, times and content show that
 * nothing else changed.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// A file id is unique only within its device, so both must match.
bool one_file(const fs::path& first, const fs::path& second) {
  const LinkStatus a = link_status(first), b = link_status(second);
  return a.device == b.device && a.file_id == b.file_id;
}

// Accepts either line ending. Only the end of the line is pinned, so other text may stand before
// it.
bool has_line(const std::string& out, const std::string& line) {
  return out.find(line + "\n") != std::string::npos || out.find(line + "\r\n") != std::string::npos;
}

TEST(CliUndo, ARunIsListedAndUndoneIntoFilesOfTheirOwnWithTheirTimes) {
  const OwnDataFolder data;
  TempFolder tree;
  const std::string content = seeded_content(200 * 1024, 11);
  std::vector<fs::path> paths;
  std::vector<fs::file_time_type> times;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(tree.write("d" + std::to_string(i) + "/photo.jpg", content));
    // The names get times 10, 20 and 30 hours back. Once linked they share a single time, so the
    // undo can pass only by bringing back each name's own.
    fs::last_write_time(paths.back(), fs::file_time_type::clock::now() - std::chrono::hours(10 * (i + 1)));
    // Read back instead of reusing the value set, because the file system may store it more
    // coarsely.
    times.push_back(fs::last_write_time(paths.back()));
  }

  // Position 0 means the output begins with this text: no run may be on record yet.
  EXPECT_EQ(run_cli({"--list-runs"}).out.find("沒有可還原的執行紀錄。"), 0u);
  ASSERT_EQ(run_cli({"--yes", path_text(tree.path())}).exit_code, 0);
  // Without links there would be nothing to undo and the later checks would prove nothing.
  ASSERT_TRUE(one_file(paths[0], paths[1]) && one_file(paths[1], paths[2]));

  const CliResult listed = run_cli({"--list-runs"});
  EXPECT_EQ(listed.exit_code, 0);
  // Three equal files give two replacements, because one of them is kept.
  EXPECT_NE(listed.out.find("  " + path_text(tree.path()) + "  2 個取代  依序結束"), std::string::npos)
      << listed.out;

  const CliResult undone = run_cli({"--undo", "last", "--details"});
  EXPECT_EQ(undone.exit_code, 0) << undone.err;
  // Two restored copies of 204800 bytes make 409600 bytes, which is 0.390625 when divided by 1024
  // * 1024, shown as 0.39.
  EXPECT_TRUE(has_line(undone.out, "已還原 2 個檔案，使用了 0.39 MB 的磁碟空間。")) << undone.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(paths[i]), content);
    EXPECT_EQ(fs::last_write_time(paths[i]), times[i]) << i;
    EXPECT_EQ(link_status(paths[i]).link_count, 1u) << i;
    // The remainder wraps the last index round, so the pairs 0-1, 1-2 and 2-0 are all compared.
    EXPECT_FALSE(one_file(paths[i], paths[(i + 1) % 3])) << i;
  }
  EXPECT_NE(run_cli({"--list-runs"}).out.find(" 還原"), std::string::npos);
}

// What a second undo must leave as it was: the file behind each name and its times, read with
// stat before anything reads the content.
struct NameState {
  LinkStatus link;
  fs::file_time_type modified;
  // Stays 0 on Windows in both states, so the comparison in expect_same holds there without a
  // special case.
  std::int64_t accessed_ns = 0;  // not read on Windows
};

NameState name_state(const fs::path& path) {
  NameState state{link_status(path), fs::last_write_time(path)};
  if (!running_on_windows()) {
    SystemStatus info;
    // EXPECT is needed here, since ASSERT returns without a value and would not compile in a
    // function that returns a state.
    EXPECT_TRUE(system_status(path, info));
    state.accessed_ns = info.accessed_ns;
  }
  return state;
}

void expect_same(const NameState& after, const NameState& before, const fs::path& path) {
  EXPECT_EQ(after.link.device, before.link.device) << path;
  EXPECT_EQ(after.link.file_id, before.link.file_id) << path;
  EXPECT_EQ(after.link.link_count, before.link.link_count) << path;
  EXPECT_EQ(after.modified, before.modified) << path;
  EXPECT_EQ(after.accessed_ns, before.accessed_ns) << path;
}

TEST(CliUndo, ARunUndoneAlreadyIsSaidToBeAndLeftAsItIs) {
  const OwnDataFolder data;
  TempFolder tree;
  const std::string content = seeded_content(100 * 1024, 12);
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(tree.write("d" + std::to_string(i) + "/song.mp3", content));
    fs::last_write_time(paths.back(), fs::file_time_type::clock::now() - std::chrono::hours(30 * (i + 1)));
  }
  ASSERT_EQ(run_cli({"--yes", path_text(tree.path())}).exit_code, 0);
  ASSERT_TRUE(one_file(paths[0], paths[1]));
  ASSERT_EQ(run_cli({"--undo", "last"}).exit_code, 0);
  ASSERT_FALSE(one_file(paths[0], paths[1]));

  // The time as --list-runs shows it.
  const std::string listed = run_cli({"--list-runs"}).out;
  const std::string undone_at = "  已於 ";
  const auto from = listed.find(undone_at);
  ASSERT_NE(from, std::string::npos) << listed;
  const auto to = listed.find(" 還原", from);
  ASSERT_NE(to, std::string::npos) << listed;
  // Cuts out what stands between the two markers, so the second undo can be held to exactly the
  // time the list shows.
  const std::string time = listed.substr(from + undone_at.size(), to - from - undone_at.size());
  std::vector<NameState> before;
  // Taken after the first undo, so any difference found later comes from the second one.
  for (const auto& path : paths) before.push_back(name_state(path));

  const CliResult again = run_cli({"--undo", "last", "--details"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has_line(again.out, "此執行已於 " + time + " 還原，沒有需要還原的檔案。")) << again.out;
  // Neither a line for a single file nor the total of restored files may appear.
  EXPECT_EQ(again.out.find("  - ["), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("已還原 "), std::string::npos) << again.out;
  for (std::size_t i = 0; i < paths.size(); ++i) expect_same(name_state(paths[i]), before[i], paths[i]);
  for (const auto& path : paths) EXPECT_EQ(read_file(path), content);
}

// No run comes before the split, so it has to work from the link alone. The 14 bytes of content
// round to 0.00 MB.
TEST(CliUndo, SplitMakesAGivenNameItsOwnFile) {
  TempFolder tree;
  const fs::path first = tree.write("first.jpg", "shared content");
  const fs::path second = tree.path() / "second.jpg";
  fs::create_hard_link(first, second);
  const CliResult split = run_cli({"--split", path_text(second), "--details"});
  EXPECT_EQ(split.exit_code, 0) << split.err;
  EXPECT_FALSE(one_file(first, second));
  EXPECT_EQ(read_file(second), "shared content");
  EXPECT_TRUE(has_line(split.out, "已還原 1 個檔案，使用了 0.00 MB 的磁碟空間。")) << split.out;
}

// Counts matches that do not overlap. The part must not be empty, or the search would never move
// forward.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Missing paths are named once each, with the system's message; when none of the paths exists
// the split is refused as an argument error, otherwise the others are split as usual.
TEST(CliUndo, SplitNamesEachMissingPathOnceAndRefusesWhenNoneExists) {
  TempFolder tree;
  const fs::path shared = tree.write("shared.jpg", "shared content");
  const fs::path other_name = tree.path() / "other-name.jpg";
  fs::create_hard_link(shared, other_name);
  const fs::path alone = tree.write("alone.jpg", "alone");
  const fs::path missing = tree.path() / "missing.jpg";
  const fs::path in_missing_folder = tree.path() / "no-folder" / "x.jpg";
  // Goes through a regular file as if it were a folder, which POSIX reports as ENOTDIR instead of
  // ENOENT.
  const fs::path through_a_file = alone / "x.jpg";
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::vector<fs::path> missing;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"one missing path", {missing}, {missing}, 2},
      {"missing in every way",
       {missing, in_missing_folder, through_a_file},
       {missing, in_missing_folder, through_a_file},
       2},
      {"a missing path beside one that is split", {missing, other_name}, {missing}, 0},
      {"a missing path beside a file of its own", {alone, missing}, {missing}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"--split"};
    for (const auto& path : c.paths) arguments.push_back(path_text(path));
    // Taken anew for each case, so a case that splits nothing can show that the shared file was
    // not replaced.
    const LinkStatus shared_before = link_status(shared);
    const CliResult split = run_cli(arguments);
    EXPECT_EQ(split.exit_code, c.exit_code) << split.out << split.err;
    for (const auto& path : c.missing) {
      EXPECT_EQ(occurrences(split.out, path_text(path)), 1u) << split.out;
      const std::string line_start = "  - [錯誤] " + path_text(path) + ": ";
      const auto at = split.out.find(line_start);
      ASSERT_NE(at, std::string::npos) << split.out;
      // Takes the text from after the colon to the end of the line; a carriage return left by a
      // Windows line ending is dropped next.
      std::string message =
          split.out.substr(at + line_start.size(), split.out.find('\n', at) - at - line_start.size());
      if (message.ends_with('\r')) message.pop_back();
      EXPECT_FALSE(message.empty()) << split.out;
      if (!running_on_windows()) {
        EXPECT_EQ(message, std::generic_category().message(path == through_a_file ? ENOTDIR : ENOENT));
      }
      EXPECT_FALSE(fs::exists(path));
    }
    // True only for the third case, the one that lists other-name.jpg.
    const bool splits_the_pair = std::find(c.paths.begin(), c.paths.end(), other_name) != c.paths.end();
    EXPECT_EQ(one_file(shared, other_name), !splits_the_pair);
    if (!splits_the_pair) {
      EXPECT_EQ(link_status(shared).file_id, shared_before.file_id);
    }
    EXPECT_EQ(read_file(other_name), "shared content");
    EXPECT_EQ(read_file(alone), "alone");
    // This file has a single name from the start, so asking to split it succeeds and changes
    // nothing.
    EXPECT_EQ(link_count(alone), 1u);
    if (splits_the_pair) {
      // Back to one file for the next case.
      fs::remove(other_name);
      fs::create_hard_link(shared, other_name);
    }
  }
  // No stray file is left behind, and none of the missing paths has been created.
  EXPECT_EQ(tree_names(tree.path()), (std::vector<std::string>{"alone.jpg", "other-name.jpg", "shared.jpg"}));
}

TEST(CliUndo, ArgumentsThatNameNoRunOrMixTheModesAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--undo", "20000101_000000_nothing"}, "找不到執行紀錄: 20000101_000000_nothing"},
      {{"--undo"}, "選項 --undo 需要一個執行紀錄的名稱或 last"},
      {{"--split"}, "選項 --split 需要至少一個路徑"},
      {{"--list-runs", "--undo", "last"}, "--list-runs、--undo 與 --split 只能擇一使用"},
      {{"--undo", "last", "folder"}, "--list-runs 與 --undo 不需要指定資料夾"},
  };
  // Every refusal exits with 2, starts standard error with its message and prints nothing to
  // standard output.
  for (const auto& [arguments, error] : cases) {
    const CliResult result = run_cli(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments.front();
    EXPECT_EQ(result.err.find(error), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// A journal named by its path that is not one: an error in what was given, nothing undone or written.
TEST(CliUndo, AJournalThatCannotBeReadIsRefusedAndLeftAsItWas) {
  const OwnDataFolder data;
  TempFolder folder;
  // An empty file is refused just like one with foreign text. Both are written under the same
  // name, one after the other.
  const std::vector<std::string> texts = {"not a journal\n", ""};
  for (const std::string& text : texts) {
    const fs::path file = folder.write("run.jsonl", text);
    const CliResult result = run_cli({"--undo", path_text(file)});
    EXPECT_EQ(result.exit_code, 2) << text;
    EXPECT_EQ(result.err.find("無法讀取還原紀錄: "), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(file), text);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
