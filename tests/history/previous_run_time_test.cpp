/*
 * Parses a history from JSON text, looks up one folder in it and compares the answer with the
 * expected one, without touching a file. The rows run through one test body and separate two
 * outcomes: a folder with no usable record gives no value, while a record that lacks an end time
 * still gives a placeholder text.
 */
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "history/run_history.hpp"

namespace fenwyrd {
namespace {

struct LookupCase {
  const char* name;
  const char* history;
  const char* directory;
  // No value means the name is absent or its member is not an object; even {} counts as a recorded
  // run.
  std::optional<std::string> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class HistoryPreviousRunTime : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HistoryPreviousRunTime, Finds) {
  const auto& lookup = GetParam();
  EXPECT_EQ(previous_run_time(History::parse(lookup.history), lookup.directory), lookup.expected);
}

// Names must match exactly, so "/a/" does not find "/a". An end time that is not a string comes
// back as compact JSON: 17 as "17", null as "null".
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryPreviousRunTime,
    ::testing::Values(
        LookupCase{"EndTime", R"({"/a": {"start_time": "s", "end_time": "2024-02-03 04:05:06"}})", "/a",
                   "2024-02-03 04:05:06"},
        LookupCase{"NoEndTime", R"({"/a": {"start_time": "s"}})", "/a", "未知時間"},
        LookupCase{"EmptyObject", R"({"/a": {}})", "/a", "未知時間"},
        LookupCase{"NumberEndTime", R"({"/a": {"end_time": 17}})", "/a", "17"},
        LookupCase{"NullEndTime", R"({"/a": {"end_time": null}})", "/a", "null"},
        LookupCase{"ObjectEndTime", R"({"/a": {"end_time": {"at": "今天", "n": [1, 2]}}})", "/a",
                   R"({"at":"今天","n":[1,2]})"},
        LookupCase{"NoMember", R"({"/a": {"end_time": "x"}})", "/b", std::nullopt},
        LookupCase{"TrailingSeparatorDiffers", R"({"/a": {"end_time": "x"}})", "/a/", std::nullopt},
        LookupCase{"CaseDiffers", R"({"/Photos": {"end_time": "x"}})", "/photos", std::nullopt},
        LookupCase{"StringMember", R"({"/a": "2024-02-03 04:05:06"})", "/a", std::nullopt},
        LookupCase{"ArrayMember", R"({"/a": [{"end_time": "x"}]})", "/a", std::nullopt},
        LookupCase{"NullMember", R"({"/a": null})", "/a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwyrd
