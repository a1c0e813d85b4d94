#pragma once

#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// One whole run: start lines, the four steps, the end lines, the history record and
// run_finished, whatever happens. Never throws.
RunEnd process_files(const ScanOptions& options, RunReporter& reporter);

}  // namespace fenwyrd
