#pragma once

// The run's report for other programs: the groups of step 4 and what became of each duplicate,
// with each file's status as compared, as one JSON document whose form report.schema.json
// (beside the README) describes. A preview's report is a plan (run_plan.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/run_folder.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/replace/replace_duplicates.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

struct ReportedDuplicate {
  std::filesystem::path path;
  std::string outcome;  // one of the schema's outcome names
  std::string error;    // the failure's text, for "failed" only
  FileStatus status;    // as compared; what an apply checks the file against
  bool link = false;    // carrying out the plan links it
};

struct ReportedGroup {
  std::string digest;  // SHA-256, lower-case hex
  std::uint64_t size = 0;
  std::filesystem::path kept;
  FileStatus kept_status;                     // as compared
  std::vector<ReportedDuplicate> duplicates;  // in log order
};

// Rules a run's walk left files out by, from one place: "command-line" or "window" for typed
// ones, "file" for a folder's rule file.
struct ReportedRules {
  std::string origin;
  std::string file;  // the rule file's path, for "file"
  std::vector<std::string> rules;
};

// What was in force to leave files out; written only when something was.
struct ReportedExclusions {
  std::vector<ReportedRules> rules;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  bool any() const { return !rules.empty() || min_size || max_size; }
};

struct RunReport {
  std::string start_time;  // full timestamp texts, as in the log
  std::string end_time;
  bool ended_in_order = true;
  bool stopped = false;               // asked to stop, it ended in order before its last step's end
  std::uint64_t processed = 0;        // the summary's count
  std::uint64_t saved_bytes = 0;      // the summary's saving (estimated, for a preview)
  std::vector<ReportedGroup> groups;  // in log order
  ReportedExclusions exclusions;
};

// Step 4's observer that gathers the groups and what became of each duplicate, in log order.
DuplicateObserver report_observer(std::vector<ReportedGroup>& groups);

// The document as UTF-8 text with line feeds, ending in one. A name that is not valid UTF-8
// (or UTF-16 on Windows) is written with U+FFFD in its place and flagged beside it.
std::string run_report_text(const RunFolder& folder, const ScanOptions& options, const RunReport& report);

// The version written: 2 adds each file's status, each duplicate's link and the keep rules to
// version 1, whose members keep their meaning; 3 spells the change time as seconds and
// nanoseconds apart, as the modification time, where 2 gave nanoseconds since the epoch.
inline constexpr int REPORT_VERSION = 3;

}  // namespace fenwyrd
