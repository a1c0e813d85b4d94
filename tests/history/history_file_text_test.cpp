/*
 * Pins down the exact text history_file_text gives for a history, and that it throws on strings
 * that are not UTF-8. Each case parses JSON, writes it again and compares the whole result, so a
 * change of indent, key order or escaping fails.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/history/history_lines.hpp"

namespace fenwyrd {
namespace {

using testing::history_lines;

struct FormatCase {
  const char* name;
  const char* json;  // parsed into the history to write
  std::string expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class HistoryFileText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(HistoryFileText, WritesExactBytes) {
  const auto& format = GetParam();
  // Parsing drops the spacing of the input, so all line breaks and indents in the result come from
  // the writer.
  EXPECT_EQ(history_file_text(History::parse(format.json)), format.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFileText,
    ::testing::Values(
        FormatCase{"Empty", "{}", "{}"},
        FormatCase{"OneFolderIsSevenLines",
                   R"({"/home/林/相片": {"start_time": "2024-03-01 09:05:07",
                        "end_time": "2024-03-01 10:00:00", "duration": "0:54:53"}})",
                   history_lines({
                       "{",
                       R"(    "/home/林/相片": {)",
                       R"(        "start_time": "2024-03-01 09:05:07",)",
                       R"(        "end_time": "2024-03-01 10:00:00",)",
                       R"(        "duration": "0:54:53")",
                       "    }",
                       "}",
                   })},
        FormatCase{"EscapesBackslashQuoteAndControls", R"({"C:\\Users\\\"王\"\t": {"end_time": "x"}})",
                   history_lines({
                       "{",
                       R"(    "C:\\Users\\\"王\"\t": {)",
                       R"(        "end_time": "x")",
                       "    }",
                       "}",
                   })},
        // Whatever the file held besides entries is written back in place.
        FormatCase{"KeepsOtherValues",
                   R"({"z": 3, "a": [1, 2.5, null, true, "é"], "empty_object": {}, "empty_array": [],
                       "/srv": {"start_time": "s", "note": {"deep": [{"k": -7}]}}})",
                   history_lines({
                       "{",
                       R"(    "z": 3,)",
                       R"(    "a": [)",
                       "        1,",
                       "        2.5,",
                       "        null,",
                       "        true,",
                       R"(        "é")",
                       "    ],",
                       R"(    "empty_object": {},)",
                       R"(    "empty_array": [],)",
                       R"(    "/srv": {)",
                       R"(        "start_time": "s",)",
                       R"(        "note": {)",
                       R"(            "deep": [)",
                       "                {",
                       R"(                    "k": -7)",
                       "                }",
                       "            ]",
                       "        }",
                       "    }",
                       "}",
                   })}),
    [](const auto& info) { return std::string(info.param.name); });

// Storing the bytes raises no error; the json library checks strings when it turns them into text.
// Keys and values are tried separately, so that neither can hide behind the other's exception.
TEST(HistoryFileTextInvalidUtf8, Throws) {
  History history = History::object();
  history["/data/\xff\xfe"] = History::object();
  EXPECT_THROW(history_file_text(history), nlohmann::json::type_error);

  History value_only = History::object();
  // 0xC3 opens a two-byte sequence and the string ends there, so this is a truncated character,
  // while 0xFF above can occur nowhere in UTF-8. Indexing the new, null "/data" entry turns it
  // into an object.
  value_only["/data"]["end_time"] = "\xc3";
  EXPECT_THROW(history_file_text(value_only), nlohmann::json::type_error);
}

}  // namespace
}  // namespace fenwyrd
