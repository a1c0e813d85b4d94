#pragma once

#include "scan/plan/run_plan.hpp"
#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// One whole run: start lines, the four steps, the end lines, the history record and
// run_finished, whatever happens. A stop the reporter requests ends the steps at the next file,
// or the next group in step 4, with its line, what step 4 did and the end lines
// (RunEnd::stopped); such a run is recorded only when it replaced any. Never throws.
RunEnd process_files(const ScanOptions& options, RunReporter& reporter);

// Carries out a plan as a run of its folder, on the worker as process_files is: the start lines,
// then step 4 alone over the duplicates the plan links, each kept file and duplicate checked
// against the status the plan recorded; the end lines, the history record and run_finished.
// options are the run's (its journal, details and report), directory being the plan's folder.
// A plan whose paths meet a symbolic link on the way is told in one line and nothing is done
// or recorded. Never throws.
RunEnd apply_plan(const RunPlan& plan, const ScanOptions& options, RunReporter& reporter);

// The line that tells a refused plan: "無法依計畫處理: {member}: {reason}".
std::string plan_refused_line(const PlanRefusal& refusal);

}  // namespace fenwyrd
