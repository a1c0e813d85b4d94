#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/temp_folder.hpp"

namespace fenwyrd {
namespace {

using testing::TempFolder;

TEST(LoadHistory, HistoryFileIsInTheHomeFolder) {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(HISTORY_FILE(), std::filesystem::path(home) / ".fenwyrd_history.json");
}

struct BrokenCase {
  const char* name;
  std::string content;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class LoadHistoryBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(LoadHistoryBroken, ReadsAsEmpty) {
  TempFolder folder;
  const auto file = folder.write("history.json", GetParam().content);
  const History history = load_history(file);
  EXPECT_TRUE(history.is_object());
  EXPECT_TRUE(history.empty()) << history.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadHistoryBroken,
    ::testing::Values(BrokenCase{"Array", R"([{"/a": {"end_time": "x"}}])"}, BrokenCase{"Number", "42"},
                      BrokenCase{"NotJson", "these are not the droids"},
                      BrokenCase{"Truncated", R"({"/a": {"end_time": )"},
                      BrokenCase{"ByteOrderMark", "\xEF\xBB\xBF{\"/a\": {\"end_time\": \"x\"}}"},
                      BrokenCase{"InvalidUtf8", "{\"/a\xff\": {\"end_time\": \"x\"}}"},
                      BrokenCase{"LoneSurrogateEscape", R"({"/a\ud800": {}})"}, BrokenCase{"EmptyFile", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadHistory, MissingOrUnreadableFileReadsAsEmpty) {
  TempFolder folder;
  EXPECT_EQ(load_history(folder.path() / "missing.json"), History::object());
  // A folder in the file's place cannot be read, even by root.
  std::filesystem::create_directory(folder.path() / "folder.json");
  EXPECT_EQ(load_history(folder.path() / "folder.json"), History::object());
}

TEST(LoadHistory, KeepsFileOrderAndAcceptsBothLineEnds) {
  TempFolder folder;
  const std::vector<std::string> names = {"/zeta", "/alpha", "/中文", "/beta"};
  for (const std::string line_end : {"\n", "\r\n"}) {
    std::string text = "{";
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += line_end + "    \"" + names[i] + "\": " + std::to_string(i) + (i + 1 < names.size() ? "," : "");
    }
    text += line_end + "}";
    const History history = load_history(folder.write("history.json", text));
    std::vector<std::string> keys;
    for (const auto& [key, value] : history.items()) {
      keys.push_back(key);
      EXPECT_EQ(value, static_cast<int>(keys.size() - 1)) << key;
    }
    EXPECT_EQ(keys, names);
  }
}

}  // namespace
}  // namespace fenwyrd
