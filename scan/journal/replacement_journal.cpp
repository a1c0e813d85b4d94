/*
 * Stands between the replacement step and the run's journal, turning each replacement into a
 * journal entry and keeping journal errors away from the step. The journal is opened before the
 * first link, fed through the callbacks of on_linked, and closed by finish once no callback can
 * still run. The first failed write sets a flag that silences the later ones, and finish reports
 * it. A failed open leaves no journal at all, so only begin_step tells of it.
 */
#include "scan/journal/replacement_journal.hpp"

#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

namespace {

std::string failure_line(const std::string& error) {
  return "無法寫入還原紀錄，本次執行將無法還原: " + error;
}

// The entry has to hold when read from another working directory; if no absolute path can be had,
// the path is kept as given.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

}  // namespace

ReplacementJournal::ReplacementJournal(const ScanOptions& options, WallTime start_time)
    : options_(options),
      start_time_(start_time),
      // A preview changes nothing, so there is nothing to undo.
      wanted_(!options.preview && !options.journal_folder.empty()) {}

void ReplacementJournal::open() {
  const std::lock_guard lock(mutex_);
  if (!wanted_ || opened_) return;
  // Set before the attempt, so a failed open is not tried again.
  opened_ = true;
  try {
    journal_ = std::make_unique<RunJournal>(options_.journal_folder, options_, start_time_);
  } catch (const std::exception& error) {
    open_failure_ = error.what();
  }
}

void ReplacementJournal::begin_step(const DigestGroups& hashes, RunReporter& reporter) {
  if (!hashes.empty()) open();
  if (open_failure_) reporter.log(failure_line(*open_failure_));
}

// The callbacks hold this object's address, so it must outlive the observer.
LinkObserver ReplacementJournal::on_linked() {
  if (!wanted_) return {};
  return {[this](const DuplicateReplacement& replaced, const Digest& digest,
                 const std::filesystem::path& temporary) { record(replaced, digest, &temporary); },
          [this](const DuplicateReplacement& replaced, const Digest& digest) {
            record(replaced, digest, nullptr);
          },
          [this] { flush(); }};
}

void ReplacementJournal::record(const DuplicateReplacement& replaced, const Digest& digest,
                                const std::filesystem::path* temporary) {
  // journal_ is set, if ever, before the first link of the run (open), and stays until finish.
  if (!journal_ || failed_.load(std::memory_order_acquire)) return;
  try {
    JournalEntry entry;
    entry.path = absolute_path(replaced.duplicate->path);
    // The status before the replacement must be set by now: it is dereferenced unchecked.
    entry.before = *replaced.before;
    entry.before_metadata = replaced.before_metadata;
    entry.kept_path = absolute_path(replaced.kept->path);
    entry.kept_identity = replaced.kept_status.identity;
    entry.digest = digest;
    if (temporary != nullptr) {
      entry.temporary = *temporary;
      journal_->announce(entry);
    } else if (replaced.outcome == DuplicateOutcome::cloned)
      journal_->record_clone(entry);
    else
      journal_->record(entry);
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void ReplacementJournal::flush() {
  if (!journal_ || failed_.load(std::memory_order_acquire)) return;
  try {
    journal_->flush_announced();
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void ReplacementJournal::fail(const std::string& error) {
  const std::lock_guard lock(mutex_);
  // Several threads may fail at once: the first message wins. The flag is stored after it, so a
  // thread that sees the flag also sees the message.
  if (!failure_) failure_ = error;
  failed_.store(true, std::memory_order_release);
}

void ReplacementJournal::finish(RunReporter& reporter, bool stopped) {
  if (!journal_) return;
  // After a failed write no last line is added, so the journal does not claim an orderly end.
  if (!failure_) {
    try {
      journal_->finish(WallClock::now(), stopped);
    } catch (const std::exception& error) {
      failure_ = error.what();
    }
  }
  if (failure_) reporter.log(failure_line(*failure_));
  journal_.reset();
}

}  // namespace fenwyrd
