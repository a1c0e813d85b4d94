/*
 * Checks how a history is read back from disk: where its default file lies, which contents are
 * given up as an empty object, and what order and values survive a load. Nearly every test writes
 * its text into a temporary folder of its own and passes that path to load_history, so the user's
 * real history is not involved. The last test also sends the loaded value through
 * history_file_text, which ties the reader to the writer's exact layout.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

using testing::TempFolder;

TEST(LoadHistory, HistoryFileIsInTheHomeFolder) {
  const auto home = testing::environment_value(testing::home_variable());
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(HISTORY_FILE(), *home / ".fenwyrd_history.json");
}

// The content is a std::string rather than a C string so that a case can hold NUL bytes.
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
  // Checked separately because empty() is also true for a JSON null, which would not be an object.
  EXPECT_TRUE(history.is_object());
  EXPECT_TRUE(history.empty()) << history.dump();
}

// Array and Number are valid JSON but not objects. The cases built on {"other": 1} begin with a
// complete object, so a reader that stopped after the first value would return one member and
// fail. Those with a NUL pass their length, since the literal would otherwise end there: 12 bytes
// of object plus the NUL make 13, and "garbage" makes 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadHistoryBroken,
    ::testing::Values(BrokenCase{"Array", R"([{"/a": {"end_time": "x"}}])"}, BrokenCase{"Number", "42"},
                      BrokenCase{"NotJson", "these are not the droids"},
                      BrokenCase{"Truncated", R"({"/a": {"end_time": )"},
                      BrokenCase{"ByteOrderMark", "\xEF\xBB\xBF{\"/a\": {\"end_time\": \"x\"}}"},
                      BrokenCase{"InvalidUtf8", "{\"/a\xff\": {\"end_time\": \"x\"}}"},
                      BrokenCase{"LoneSurrogateEscape", R"({"/a\ud800": {}})"}, BrokenCase{"EmptyFile", ""},
                      BrokenCase{"NulAndGarbageAfterTheValue", std::string("{\"other\": 1}\0garbage", 20)},
                      BrokenCase{"NulAfterTheValue", std::string("{\"other\": 1}\0", 13)},
                      BrokenCase{"SecondValue", R"({"other": 1} {})"},
                      BrokenCase{"GarbageAfterTheValue", "{\"other\": 1}\n}"}),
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
      // Each value is its name's index, and the last member gets no comma, which JSON would
      // reject.
      text += line_end + "    \"" + names[i] + "\": " + std::to_string(i) + (i + 1 < names.size() ? "," : "");
    }
    text += line_end + "}";
    const History history = load_history(folder.write("history.json", text));
    std::vector<std::string> keys;
    for (const auto& [key, value] : history.items()) {
      keys.push_back(key);
      // The key is already pushed, so size() - 1 is its position: "/alpha" comes second and must
      // hold 1.
      EXPECT_EQ(value, static_cast<int>(keys.size() - 1)) << key;
    }
    EXPECT_EQ(keys, names);
  }
}

// Only whitespace may follow the value; the file is then read as it stands.
TEST(LoadHistory, WhitespaceAfterTheValueIsAccepted) {
  TempFolder folder;
  const History history = load_history(folder.write("history.json", "{\"/a\": 1} \r\n\t\n"));
  EXPECT_EQ(history, History::parse(R"({"/a": 1})"));
}

// A name given twice keeps its first place and takes its last value, in a small object and in one
// large enough to be looked up through an index.
TEST(LoadHistory, ANameGivenTwiceKeepsItsFirstPlaceAndItsLastValue) {
  TempFolder folder;
  for (const std::size_t members : {3u, 40u}) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i)
      text += "\"/f" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    // The repeats come in reverse order, so moving a repeated name to the end would put "/f1"
    // before "/f0" and show below.
    text += "\"/f1\": \"again\", \"/f0\": {\"end_time\": \"x\"}}";
    const History history = load_history(folder.write("history.json", text));
    ASSERT_EQ(history.size(), members);
    auto member = history.begin();
    EXPECT_EQ(member.key(), "/f0");
    EXPECT_EQ(*member, History::parse(R"({"end_time": "x"})"));
    ++member;
    EXPECT_EQ(member.key(), "/f1");
    EXPECT_EQ(*member, "again");
    EXPECT_EQ(history.back(), static_cast<int>(members - 1));
  }
}

// A large history loads in file order and is written back byte for byte as it was read.
TEST(LoadHistory, AHundredThousandFoldersComeBackInOrderAndByteForByte) {
  TempFolder folder;
  constexpr int FOLDERS = 100'000;
  const std::string end(testing::line_end());
  std::string text = "{";
  for (int i = 0; i < FOLDERS; ++i) {
    const std::string digit = std::to_string(i % 10);
    // 7919 shares no factor with 100,000, so every name is distinct, yet they are not in sorted
    // order: i = 1 gives 7919 and i = 13 gives 2947. The largest product, 99,999 * 7919, is about
    // 792 million and fits a 32-bit int.
    text += end + "    \"/photos/" + std::to_string((i * 7919) % FOLDERS) + "\": {" + end +
            "        \"start_time\": \"2026-01-02 03:04:05\"," + end +
            "        \"end_time\": \"2026-01-02 03:04:0" + digit + "\"," + end +
            "        \"duration\": \"0:00:0" + digit + "\"" + end + "    }" + (i + 1 < FOLDERS ? "," : "");
  }
  text += end + "}";
  const History loaded = load_history(folder.write("history.json", text));
  ASSERT_EQ(loaded.size(), static_cast<std::size_t>(FOLDERS));
  EXPECT_EQ(history_file_text(loaded), text);
  EXPECT_EQ(loaded.begin().key(), "/photos/0");
  EXPECT_EQ((++loaded.begin()).key(), "/photos/7919");
}

}  // namespace
}  // namespace fenwyrd
