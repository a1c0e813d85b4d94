#pragma once

#include "scan/journal/run_journal.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

// Makes every path a journal recorded an independent file again, with the content, permission
// bits, owner, group and times it had before the run; a path changed since is left alone with a
// line saying why. A run undone before that left no name of a kept file is said to be and left as
// it is. Nothing is changed when the copies would not fit on their volumes. Logs in the
// style of a run (one line per restored path with show_details), appends its line to the journal
// and ends with run_finished, whatever happens. Never throws.
RunEnd undo_run(const JournalContents& journal, bool show_details, RunReporter& reporter);

}  // namespace fenwyrd
