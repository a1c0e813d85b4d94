#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scan/run_journal.hpp"
#include "scan/run_reporter.hpp"
#include "scan/run_steps.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// Step 4's journal: opened before the first replacement when the run keeps one, handed every
// verified link as it is made, ended after the step. A journal that cannot be written never
// stops the run; it is told once.
class ReplacementJournal {
 public:
  ReplacementJournal(const ScanOptions& options, WallTime start_time, const DigestGroups& hashes,
                     RunReporter& reporter);

  // For replace_duplicates; empty when there is no journal.
  LinkObserver on_linked();

  // The journal's last line: the step ended in order.
  void finish(RunReporter& reporter);

 private:
  void record(const DuplicateReplacement& replaced, const Digest& digest);
  void fail(const std::string& error);

  std::unique_ptr<RunJournal> journal_;
  std::mutex mutex_;
  std::optional<std::string> failure_;  // the first write that failed; nothing is written after it
};

}  // namespace fenwyrd
