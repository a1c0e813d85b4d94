/*
 * Runs one small tree through process_files twice, first as a preview and then for real, and looks
 * at what the reporter was handed. The preview has to come first, because both passes share the
 * tree and a run may change its files. Both must give one report, but the plan comes with the
 * preview alone, and its text must equal that report.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/plan/run_plan.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

class PlanKeepingReporter : public RecordingReporter {
 public:
  // Shared ownership lets the test look at the plan after process_files has returned, and a list
  // shows whether it came once, twice or not at all.
  void keep_plan(std::shared_ptr<RunPlan> plan) override { plans.push_back(std::move(plan)); }
  std::vector<std::shared_ptr<RunPlan>> plans;
};

// The window takes a preview's plan as it is instead of reading its text back: both must be the
// same plan.
TEST(KeptPlan, PreviewHandsOverThePlanItsReportReadsBackAsAndARunHandsNone) {
  TempFolder tree;
  const std::string content = seeded_content(4000, 5);
  for (const char* name : {"a/one.jpg", "b/one.jpg", "c/one.jpg"}) tree.write(name, content);
  tree.write("d/two.pdf", seeded_content(2000, 6));
  tree.write("e/two.pdf", seeded_content(2000, 6));
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "run");
    ScanOptions options;
    options.directory = tree.path().string();
    options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
    options.keep_report = true;
    options.preview = preview;
    options.keep_rules = {KeepRule::shortest_path, {tree.path() / "b"}};
    PlanKeepingReporter reporter;
    process_files(options, reporter);
    ASSERT_EQ(reporter.reports.size(), 1u);
    if (!preview) {
      EXPECT_TRUE(reporter.plans.empty());
      continue;
    }
    ASSERT_EQ(reporter.plans.size(), 1u);
    const RunPlan& kept = *reporter.plans[0];
    ASSERT_EQ(kept.report.groups.size(), 2u);
    EXPECT_EQ(run_plan_text(kept), reporter.reports[0]);
    const PlanReading reading = read_run_plan(reporter.reports[0]);
    ASSERT_TRUE(reading.plan) << plan_refusal_text(reading.refusal);
    EXPECT_EQ(run_plan_text(*reading.plan), run_plan_text(kept));
    EXPECT_EQ(kept.options.directory, options.directory);
    // The options do not come back unchanged: preview went in true and must come out false, though
    // the plan's text still reads as a preview's.
    EXPECT_FALSE(kept.options.preview);
    EXPECT_TRUE(kept.options.journal_folder.empty());
  }
}

}  // namespace
}  // namespace fenwyrd::testing
