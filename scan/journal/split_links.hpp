#pragma once

#include <filesystem>
#include <vector>

#include "scan/run_reporter.hpp"

namespace fenwyrd {

struct SplitOutcome {
  RunEnd end = RunEnd::in_order;
  bool none_exists = false;  // not one of the paths given exists: nothing could be split
};

// Paths given by hand: each that shares its file with other names becomes an independent copy
// with that file's own metadata. Nothing is changed when the copies would not fit on their
// volumes. Logs in the style of a run (one line per restored path with show_details, one with
// the system's message for a path that cannot be read) and ends with run_finished, whatever
// happens. Never throws.
SplitOutcome split_links(const std::vector<std::filesystem::path>& paths, bool show_details,
                         RunReporter& reporter);

}  // namespace fenwyrd
