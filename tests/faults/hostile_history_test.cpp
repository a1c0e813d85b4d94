#include <fstream>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

// Valid JSON nested far deeper than any history: writing it back would recurse once per
// level and overflow the stack at the end of the run. Such a file counts as damaged.
TEST(HostileHistory, ANestingDeeperThanAnyHistoryIsReadAsDamagedAndTheRunEndsInOrder) {
  constexpr std::size_t DEPTH = 200000;
  {
    std::ofstream out(HISTORY_FILE(), std::ios::binary);
    out << R"({"/earlier": {"start_time": "a", "end_time": "b", "duration": "c"}, "deep": )"
        << std::string(DEPTH, '[') << std::string(DEPTH, ']') << "}";
  }
  EXPECT_TRUE(load_history().empty());

  TempFolder tree("deep-history");
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  EXPECT_EQ(reporter.finished_count, 1);
  EXPECT_TRUE(reporter.retry_questions.empty());
  const History history = load_history();
  EXPECT_EQ(history.size(), 1u);
  EXPECT_TRUE(history.contains(tree.path().string()));
  EXPECT_EQ(read_status(tree.path() / "a.jpg").link_count, 2u);
}

// Nesting that a history can plausibly hold is kept and written back as it was.
TEST(HostileHistory, ModestNestingIsKept) {
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  {
    std::ofstream out(HISTORY_FILE(), std::ios::binary);
    out << R"({"kept": )" << nested << "}";
  }
  const History history = load_history();
  ASSERT_TRUE(history.contains("kept"));
  EXPECT_EQ(history["kept"].dump(), nested);
}

}  // namespace
}  // namespace fenwyrd::testing
