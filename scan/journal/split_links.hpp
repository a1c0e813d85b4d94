#pragma once

#include <filesystem>
#include <vector>

#include "scan/run_reporter.hpp"

namespace fenwyrd {

// Paths given by hand: each that shares its file with other names becomes an independent copy
// with that file's own metadata. Nothing is changed when the copies would not fit on their
// volumes. Logs in the style of a run (one line per restored path with show_details) and ends
// with run_finished, whatever happens. Never throws.
RunEnd split_links(const std::vector<std::filesystem::path>& paths, bool show_details, RunReporter& reporter);

}  // namespace fenwyrd
