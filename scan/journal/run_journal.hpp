#pragma once

// The journal of a run: one JSON line per verified replacement, enough to make each replaced
// path an independent file again, each after a line written before the duplicate was touched
// that says what is about to happen and under which temporary name. The first line names the
// run, a last line says it ended in order; a run killed part-way leaves the lines written so
// far, each whole or cut at its end.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// One verified replacement: the duplicate as it was, and the file it became a name of.
struct JournalEntry {
  std::filesystem::path path;  // absolute
  FileStatus before;           // of it, its size, identity and link count are kept
  FileMetadata before_metadata;
  std::filesystem::path kept_path;  // absolute
  FileIdentity kept_identity;
  Digest digest{};
  // Lines written ahead only: the name, beside path, that the link was made under before it was
  // renamed over path.
  std::filesystem::path temporary;
};

// The folder of journals, in the user's data folder (base/user_folders.hpp):
// $XDG_DATA_HOME/fenwyrd/runs (~/.local/share/fenwyrd/runs when unset, ~ being the home folder
// the history takes too); %LOCALAPPDATA%\Fenwyrd\runs on Windows. Read from the environment on
// every call.
std::filesystem::path default_journal_folder();

// The journal of the run being made, written as it replaces. Safe to share between threads.
class RunJournal {
 public:
  // Creates the folder when needed and a new journal in it, named by the start time and the
  // folder's name, with the run's first line. The folder and the journal are readable and
  // writable by their owner only (on POSIX). Throws FileSystemError.
  RunJournal(const std::filesystem::path& journal_folder, const ScanOptions& options, WallTime start_time);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Appends one line and hands it to the system before returning, so a killed run keeps it.
  // Threads at once need no lock: each line is one write at the end of the file.
  void record(const JournalEntry& entry);
  // The line of a duplicate that now shares the kept file's blocks: nothing for undo to give back,
  // kept so that the journal tells what the run did.
  void record_clone(const JournalEntry& entry);
  // The line written before the duplicate is touched: entry.temporary is about to be made.
  // Handed to the system likewise; it reaches the disk with the next flush_announced.
  void announce(const JournalEntry& entry);
  // Every line announced before the call is on the disk when it returns: called before the
  // renames those lines announce. Threads at once share a flush: one begun after a caller's
  // lines were written serves it.
  void flush_announced();
  // The last line: the run ended in order, or stopped in order when asked, flushed to the disk.
  // A journal that recorded nothing, not even a line written ahead, is removed instead. After
  // every record and announce has returned.
  void finish(WallTime end_time, bool stopped = false);

  const std::filesystem::path& file() const { return file_; }
  std::size_t replacements() const;

 private:
  void write_line(const std::string& line);

  std::filesystem::path file_;
  std::unique_ptr<OutputFile> output_;
  std::atomic<std::size_t> replacements_ = 0;
  std::atomic<std::size_t> announcements_ = 0;
  std::atomic<std::size_t> clones_ = 0;
  // Of the lines announced, those known to be on the disk.
  std::mutex flush_mutex_;
  std::condition_variable flushed_;
  std::size_t announced_flushed_ = 0;  // under flush_mutex_
  bool flushing_ = false;
};

// What a journal holds, read back.
struct JournalContents {
  std::filesystem::path file;
  std::string name;    // the file name without its extension: what --undo takes
  std::string folder;  // the folder text the run was given
  // The folder as an absolute path, as the run reached it: every path it recorded lies below.
  // Empty when the journal does not name it.
  std::filesystem::path folder_path;
  std::string start_time;  // full timestamp text
  std::int64_t start_ns = 0;
  std::vector<JournalEntry> entries;  // left empty when only the summary was read
  std::size_t replacements = 0;       // lines of replacements, counted also when not read
  // The lines written ahead, in order (left empty like entries); a path may have several.
  std::vector<JournalEntry> announced;
  std::size_t announcements = 0;  // counted also when not read
  // The run's method; a journal written before the choice existed is of links.
  ReplaceMethod method = ReplaceMethod::link;
  std::size_t clones = 0;  // lines of duplicates that came to share the kept file's blocks
  bool ended_in_order = false;
  bool stopped = false;                    // it ended in order because it was asked to stop
  bool leftover_told = false;              // a later run of the folder said it did not end in order
  std::optional<std::string> undone_time;  // when it was last undone
  std::size_t unreadable_lines = 0;        // damaged lines before the last one
  // Another user could have written the file read (others_may_write): its lines are not to
  // be trusted.
  bool writable_by_others = false;
  // Only its first line and its last lines were read (read_journal_ends): the flags set are
  // certain, the counts and the flags left unset are not.
  bool middle_unread = false;
};

// Throws FileSystemError when the file cannot be read, std::runtime_error when its first line
// is not a run's. A last line cut part-way is left out without counting as damaged.
JournalContents read_journal(const std::filesystem::path& file, bool with_entries = true);

// The journals of a folder that can be read, oldest first, without their entries (quick enough
// for a list on the window's thread); none when the folder is missing.
std::vector<JournalContents> list_journals(const std::filesystem::path& journal_folder);

// The first line and what follows the last of the lines of replacements, as read_journal
// without entries reads them, read from the journal's ends only: the start of every run looks at
// all journals, of which each may be tens of megabytes. Throws as read_journal.
JournalContents read_journal_ends(const std::filesystem::path& file);

// The journals of a folder as list_journals, each read by read_journal_ends.
std::vector<JournalContents> list_journal_ends(const std::filesystem::path& journal_folder);

// A journal named on the command line: a file's path, a name in the folder (with or without its
// extension) or "last", the newest. Nothing when there is no such journal.
std::optional<std::filesystem::path> find_journal(const std::filesystem::path& journal_folder,
                                                  const std::string& run);

// Appends the undo's line: when the journal was undone and how many paths were restored.
void record_undo(const std::filesystem::path& file, WallTime time, std::size_t restored);

// Appends the line that says a later run told the user this run did not end in order.
void record_leftover_told(const std::filesystem::path& file, WallTime time);

inline constexpr std::string_view JOURNAL_EXTENSION = ".jsonl";

}  // namespace fenwyrd
