#pragma once

#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// At the start of a run: a run of the same folder whose journal lacks its last line, neither
// undone nor told of by a run before, is told once with options.unfinished_run_text. The
// temporary names such a journal announced inside the folder's tree that are still links of the
// recorded kept file, which its path in the tree still names, are removed and logged; nothing
// else is touched. A preview, or a run without a journal folder, does nothing.
void tell_leftover_runs(const ScanOptions& options, RunReporter& reporter);

}  // namespace fenwyrd
