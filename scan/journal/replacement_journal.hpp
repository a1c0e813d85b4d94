#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scan/journal/run_journal.hpp"
#include "scan/replace/replace_duplicates.hpp"
#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// Step 4's journal: opened before the first replacement when the run keeps one, handed every
// link about to be made and every verified link as it is made, ended after the step. A journal
// that cannot be written never stops the run; it is told once.
class ReplacementJournal {
 public:
  ReplacementJournal(const ScanOptions& options, WallTime start_time);

  // Opens the journal before the first replacement; later calls do nothing. From any thread.
  void open();
  // Where step 4 begins: opens the journal if any group is to be replaced, and tells if it
  // could not be opened.
  void begin_step(const DigestGroups& hashes, RunReporter& reporter);

  // For replace_duplicates; empty when the run keeps no journal.
  LinkObserver on_linked();

  // The journal's last line: the step ended in order, or stopped in order when asked.
  void finish(RunReporter& reporter, bool stopped = false);

 private:
  // With a temporary name, the line written ahead of the link; without, the verified link's.
  void record(const DuplicateReplacement& replaced, const Digest& digest,
              const std::filesystem::path* temporary);
  // The lines written ahead so far reach the disk, before the renames they announce.
  void flush();
  void fail(const std::string& error);

  const ScanOptions& options_;
  const WallTime start_time_;
  const bool wanted_;
  bool opened_ = false;
  std::optional<std::string> open_failure_;
  std::unique_ptr<RunJournal> journal_;
  std::mutex mutex_;
  std::optional<std::string> failure_;  // the first write that failed; nothing is written after it
  std::atomic<bool> failed_ = false;    // failure_ is set: read without the lock by each line
};

}  // namespace fenwyrd
