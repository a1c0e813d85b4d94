#pragma once

// A plan: what a preview found, for a later run to carry out. It is the preview's report
// (run_report.hpp, version 2): the folder, the options with the keep rules, and each digest
// group with its kept file, its duplicates, every file's status as compared and whether carrying
// out the plan links each duplicate. A plan comes from outside: reading one checks its form and
// refuses what cannot be carried out safely, naming the member and what is wrong.

#include <optional>
#include <string>
#include <string_view>

#include "scan/plan/run_report.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

struct RunPlan {
  // directory is the plan's folder text; preview is false, journal_folder empty and
  // keep_report false, for the front end to set as for a run.
  ScanOptions options;
  // The groups in log order, each duplicate with its link; the times and summary of the preview.
  RunReport report;
};

// Names the member as a path from the document's root ("groups[2].duplicates[0].path"), or is
// empty when the text is not a JSON document at all.
struct PlanRefusal {
  std::string member;
  std::string reason;
};

struct PlanReading {
  std::optional<RunPlan> plan;
  PlanRefusal refusal;  // when there is no plan
};

// Refuses, without throwing: a text that is not JSON, a form other than version 2 of a preview's
// report, a member of the wrong type, a path outside the folder (lexically) or that is not valid
// UTF-8, a group whose files differ in size, a duplicate that is its own kept file, any path
// given twice, a group without its kept file. The file system is not consulted.
PlanReading read_run_plan(std::string_view text);

// The plan as a preview's report writes it.
std::string run_plan_text(const RunPlan& plan);

// Makes the group's duplicate at this index its kept file, the kept file a duplicate in its
// place, then foresees again, from the recorded statuses, what the owner rule and the devices
// make of each duplicate: the first of another owner's copies is kept too ("owner_differs"),
// one on another device than its kept file is left alone ("cross_device"), the others are
// "would_link" or "already_linked". A duplicate that could be linked before keeps its "link";
// one that can be linked now and could not before is linked. What the preview met on disk
// ("changed", "failed", "link_limit") stays as it was, not linked.
void choose_kept_file(ReportedGroup& group, std::size_t duplicate);

// Re-picks every group's kept file by the rules (the preferred folders absolute and normalised)
// among the group's files in the plan's order, through choose_kept_file. A tie, and the rule
// first, keep the file the plan keeps: to go back to a preview's choice, apply the rules to the
// plan as the preview wrote it.
void apply_keep_rules(RunPlan& plan, const KeepRules& rules);

// The path made absolute from the working folder, lexically, and normalised: how the paths of a
// plan are compared with its folder, which may be relative ("."), as a preview was given it.
std::filesystem::path absolute_normal_path(const std::filesystem::path& path);

// "{member}: {reason}", or the reason alone.
std::string plan_refusal_text(const PlanRefusal& refusal);

}  // namespace fenwyrd
