/*
 * Checks which folder run journals go to by default, and that a journal written there gives its
 * paths back unit for unit. Both suites take their cases from tables that differ by platform, and
 * steer the folder lookup through environment variables replaced inside the test body. The first
 * suite only compares the computed path. The second writes one replacement through RunJournal,
 * looks at the raw lines, then reads the file again with read_journal. The variables must be set
 * before default_journal_folder() is called.
 */
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "tests/support/account_home.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using testing::account_home;
using testing::ScopedEnvironment;
using Setting = std::optional<fs::path>;

#ifdef _WIN32
// The raw text is split on both characters, so a line ended by a bare newline is not accepted as
// ended here.
const std::string LINE_END_WRITTEN = "\r\n";
#else
const std::string LINE_END_WRITTEN = "\n";
#endif

struct FolderCase {
  const char* name;
  // std::nullopt is a variable that is not set, a separate case from one set to an empty path.
  Setting home;          // HOME, or USERPROFILE on Windows
  Setting data;          // XDG_DATA_HOME, or LOCALAPPDATA on Windows
  bool in_account_home;  // expected is relative to the home folder the system keeps for the user
  // Must be relative when in_account_home is set: operator/ drops its left side if the right one
  // is absolute.
  fs::path expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class DefaultJournalFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DefaultJournalFolder, FollowsTheUsersDataFolder) {
  const FolderCase& c = GetParam();
#ifdef _WIN32
  const ScopedEnvironment home("USERPROFILE", c.home);
  const ScopedEnvironment data("LOCALAPPDATA", c.data);
#else
  // Both variables are replaced in every case, so the settings of the machine running the test
  // cannot decide the result.
  const ScopedEnvironment home("HOME", c.home);
  const ScopedEnvironment data("XDG_DATA_HOME", c.data);
#endif
  EXPECT_EQ(default_journal_folder(), c.in_account_home ? account_home() / c.expected : c.expected);
}

#ifdef _WIN32

// The first case sets both variables to different drives, which shows that LOCALAPPDATA wins over
// the profile.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultJournalFolder,
                         ::testing::Values(FolderCase{"LocalAppData", fs::path(L"C:\\Users\\u"),
                                                      fs::path(L"D:\\local"), false,
                                                      L"D:\\local\\Fenwyrd\\runs"},
                                           FolderCase{"ProfileOnly", fs::path(L"C:\\Users\\u"), std::nullopt,
                                                      false, L"C:\\Users\\u\\AppData\\Local\\Fenwyrd\\runs"},
                                           FolderCase{"Nothing", std::nullopt, std::nullopt, true,
                                                      L"AppData\\Local\\Fenwyrd\\runs"}),
                         [](const auto& info) { return std::string(info.param.name); });

#else

// HomeEmpty pairs an empty HOME with a relative XDG_DATA_HOME: neither is usable, so the account's
// home folder is what remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultJournalFolder,
    ::testing::Values(
        FolderCase{"AbsoluteXdg", fs::path("/h"), fs::path("/d"), false, "/d/fenwyrd/runs"},
        FolderCase{"HomeOnly", fs::path("/h"), std::nullopt, false, "/h/.local/share/fenwyrd/runs"},
        FolderCase{"RelativeXdgIsIgnored", fs::path("/h"), fs::path("d"), false,
                   "/h/.local/share/fenwyrd/runs"},
        // Below the home folder the history takes too, never below the current folder.
        FolderCase{"HomeUnset", std::nullopt, std::nullopt, true, ".local/share/fenwyrd/runs"},
        FolderCase{"HomeEmpty", fs::path(""), fs::path("d"), true, ".local/share/fenwyrd/runs"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

// A replaced path's name, and whether the journal can keep it as text (otherwise as the hex of
// its native units).
struct NameCase {
  const char* name;
  // Held in native units, wchar_t on Windows and char elsewhere, so that names which are not valid
  // Unicode can be cases.
  fs::path::string_type file_name;
  bool as_text;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class JournalPaths : public ::testing::TestWithParam<NameCase> {};

// The journal lands in the default folder, with the system's line ends, and gives back every
// path exactly as it was, whatever its units.
TEST_P(JournalPaths, ComeBackExactlyFromAJournalInTheDefaultFolder) {
  const NameCase& c = GetParam();
  testing::TempFolder data("data"), tree("journal-tree");
#ifdef _WIN32
  const ScopedEnvironment data_folder("LOCALAPPDATA", data.path());
  const fs::path journal_folder = data.path() / "Fenwyrd" / "runs";
#else
  const ScopedEnvironment data_folder("XDG_DATA_HOME", data.path());
  const fs::path journal_folder = data.path() / "fenwyrd" / "runs";
#endif
  ScanOptions options;
  options.directory = tree.path().string();
  JournalEntry entry;
  // The path is only recorded, and no file of that name is created, so the file system need not
  // accept the name.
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
  // Each pass moves start past one line end. Without the assertion, adding to npos would wrap
  // start round to 0 or 1 and the loop would begin again.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(LINE_END_WRITTEN, start);
    ASSERT_NE(end, std::string::npos) << "a line without its line end: " << text.substr(start);
    lines.push_back(text.substr(start, end - start));
    start = end + LINE_END_WRITTEN.size();
  }
  // The run's opening line, the one replacement and the closing line, in that order, so lines[1]
  // is the replacement.
  ASSERT_EQ(lines.size(), 3u) << text;
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The quotes and colon are part of the search, so the key "path" is not mistaken for "path_hex".
  EXPECT_NE(lines[1].find(c.as_text ? "\"path\":" : "\"path_hex\":"), std::string::npos) << lines[1];

  const JournalContents contents = read_journal(journal.file());
  ASSERT_EQ(contents.entries.size(), 1u);
  EXPECT_EQ(contents.unreadable_lines, 0u);
  EXPECT_TRUE(contents.ended_in_order);
  // Native strings are compared because path equality works by components and would overlook a
  // doubled separator.
  EXPECT_EQ(contents.entries[0].path.native(), entry.path.native());
  EXPECT_EQ(contents.entries[0].kept_path.native(), entry.kept_path.native());
}

#ifdef _WIN32

std::wstring units(std::initializer_list<wchar_t> list) { return std::wstring(list); }

// The same two surrogates are text in the right order and hex when reversed.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalPaths,
    ::testing::Values(NameCase{"Plain", L"plain.jpg", true}, NameCase{"Chinese", L"\u4E2D\u6587.jpg", true},
                      NameCase{"SurrogatePair", units({wchar_t(0xD83D), wchar_t(0xDE00), L'.', L'j'}), true},
                      NameCase{"LoneHighSurrogate", units({wchar_t(0xD800), L'.', L'j'}), false},
                      NameCase{"LoneLowSurrogate", units({L'a', wchar_t(0xDC00), L'.', L'j'}), false},
                      NameCase{"HighSurrogateAtTheEnd", units({L'a', wchar_t(0xD800)}), false},
                      NameCase{"ReversedPair", units({wchar_t(0xDE00), wchar_t(0xD83D)}), false}),
    [](const auto& info) { return std::string(info.param.name); });

#else

// Names that are valid UTF-8 stay text and the others go to hex. The dot after an escape also ends
// it, as \x takes in every hex digit that follows.
INSTANTIATE_TEST_SUITE_P(Cases, JournalPaths,
                         ::testing::Values(NameCase{"Plain", "plain.jpg", true},
                                           NameCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87.jpg", true},
                                           NameCase{"Big5", "\xA4\xA4\xA4\xE5.jpg", false},
                                           NameCase{"StrayByte", "a\xFF.jpg", false},
                                           NameCase{"EncodedSurrogate", "\xED\xA0\x80.jpg", false},
                                           NameCase{"Overlong", "\xC0\xAF.jpg", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace fenwyrd
