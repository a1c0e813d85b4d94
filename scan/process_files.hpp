#pragma once

#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

enum class RunEnd {
  in_order,  // the steps ran to their end or to an early exit
  failed,    // an unexpected failure ended the steps; the end sequence still ran
};

// One whole run: start lines, the four steps, the end lines, the history record and
// run_finished, whatever happens. Never throws.
RunEnd process_files(const ScanOptions& options, RunReporter& reporter);

}  // namespace fenwyrd
