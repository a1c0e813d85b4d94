/*
 * Checks where the default journal folder lies under different environments, and that a journal
 * written there reads back with identical paths. Both suites take their cases from functions
 * defined per system, and set environment variables through scoped objects before asking for the
 * folder. The second suite also examines the raw text, so the line ends and the form of the path
 * are checked apart from the reader.
 */
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "tests/scan/journal/journal_folder_cases.hpp"
#include "tests/support/account_home.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using testing::account_home;
using testing::ScopedEnvironment;

const std::string LINE_END_WRITTEN(testing::line_end());

class DefaultJournalFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DefaultJournalFolder, FollowsTheUsersDataFolder) {
  const FolderCase& c = GetParam();
  const ScopedEnvironment home(testing::home_variable(), c.home);
  const ScopedEnvironment data(testing::data_variable(), c.data);
  // An expected path joined to the account home must be relative, since operator/ drops the left
  // side when the right one is absolute.
  EXPECT_EQ(default_journal_folder(), c.in_account_home ? account_home() / c.expected : c.expected);
}

// The case name becomes part of the test name, so it must be unique within the suite and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultJournalFolder, ::testing::ValuesIn(default_journal_folder_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class JournalPaths : public ::testing::TestWithParam<NameCase> {};

// The journal lands in the default folder, with the system's line ends, and gives back every
// path exactly as it was, whatever its units.
TEST_P(JournalPaths, ComeBackExactlyFromAJournalInTheDefaultFolder) {
  const NameCase& c = GetParam();
  testing::TempFolder data("data"), tree("journal-tree");
  // Must be set before default_journal_folder() is called below, so that the journal goes into the
  // temporary folder.
  const ScopedEnvironment data_folder(testing::data_variable(), data.path());
  const fs::path journal_folder =
      data.path() / (testing::running_on_windows() ? "Fenwyrd" : "fenwyrd") / "runs";
  ScanOptions options;
  options.directory = tree.path().string();
  JournalEntry entry;
  entry.path = tree.path() / fs::path(c.file_name);
  entry.before.size = 4;
  entry.before.identity = {7, 8};
  entry.before.link_count = 1;
  entry.kept_path = tree.path() / "kept.jpg";
  entry.kept_identity = {7, 9};
  entry.digest.fill(0xab);

  RunJournal journal(default_journal_folder(), options, WallClock::now());
  journal.record(entry);
  journal.finish(WallClock::now());
  ASSERT_EQ(journal.file().parent_path(), journal_folder);
  ASSERT_TRUE(fs::is_regular_file(journal.file()));

  const std::string text = testing::read_file(journal.file());
  std::vector<std::string> lines;
  // Cuts the text at each full line end. With a two-character line end, "a\r\nb\r\n" gives "a" at
  // 0 and resumes at 3. Text after the last line end stops the test.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(LINE_END_WRITTEN, start);
    ASSERT_NE(end, std::string::npos) << "a line without its line end: " << text.substr(start);
    lines.push_back(text.substr(start, end - start));
    start = end + LINE_END_WRITTEN.size();
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  // Where the line end is longer than a bare newline, this catches a line ended by the newline
  // alone.
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The quotes and colon belong to the search, so neither "path_hex" nor "kept_path" can pass for
  // "path".
  EXPECT_NE(lines[1].find(c.as_text ? "\"path\":" : "\"path_hex\":"), std::string::npos) << lines[1];

  const JournalContents contents = read_journal(journal.file());
  ASSERT_EQ(contents.entries.size(), 1u);
  EXPECT_EQ(contents.unreadable_lines, 0u);
  EXPECT_TRUE(contents.ended_in_order);
  // Compares the native strings, since path equality goes by elements and could overlook a
  // difference in separators.
  EXPECT_EQ(contents.entries[0].path.native(), entry.path.native());
  EXPECT_EQ(contents.entries[0].kept_path.native(), entry.kept_path.native());
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalPaths, ::testing::ValuesIn(journal_path_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwyrd
