#pragma once

// Step 1 of a run: the folder walk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/stop_request.hpp"
#include "scan/walk/file_list.hpp"
#include "scan/walk/volume_limit.hpp"

namespace fenwyrd {

// A folder's rule file that the walk read, with rules in it.
struct RuleFileUsed {
  std::filesystem::path file;
  std::vector<std::string> lines;
};

// What the walk left out of the files of the chosen kinds, and by which rules.
struct WalkExclusions {
  std::uint64_t files = 0;    // by a rule, a size bound, or as a placeholder not on the disk
  std::uint64_t folders = 0;  // by a rule: not entered
  // Whether a rule (typed or from a rule file) or a size bound was in force.
  bool in_force = false;
  std::vector<RuleFileUsed> rule_files;  // in walk order
  // Rule files that could not be used, each naming the file: their folders were left out whole.
  std::vector<std::string> problems;
};

// Step 1: the matching files, in walk order, without those the exclusion choices leave out: a
// folder left out is not entered, and a placeholder is never opened. Each mount met is asked what it allows
// before any of its files is read; a folder on another mount than its parent's where the method can replace
// nothing is told to on_limited_volume. A stop requested ends the walk at the next folder, with
// the files found so far.
FileList collect_file_list(const std::filesystem::path& directory, const std::vector<std::string>& extensions,
                           const LimitedVolumeNotice& on_limited_volume = {},
                           ReplaceMethod method = ReplaceMethod::link, const ExcludeOptions& exclude = {},
                           WalkExclusions* exclusions = nullptr, const StopRequest& stop = never_stopped());

}  // namespace fenwyrd
