#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scan/platform/file_system.hpp"
#include "scan/replace/replace_duplicates.hpp"

namespace fenwyrd {

// What step 4 did with one duplicate.
enum class DuplicateOutcome {
  linked,                    // now a verified link of the kept file
  already_linked,            // was a link of the kept file already, and still is
  cross_device,              // on another volume than the kept file; not touched
  changed_after_comparison,  // the duplicate or the kept file is no longer what was compared
  link_limit,                // the kept file takes no further link; the duplicate is kept instead
  owner_differs,             // another owner, group or permission bits than every kept file: kept too
  not_a_link,                // linked, yet its path does not lead to the kept file
  failed,                    // the system refused a step; error tells why
  would_link,                // a preview: a real run would link it now
  cloned,                    // now stores its content in the kept file's blocks, verified; still its own file
  already_shared,            // stored its content in the kept file's blocks already
  would_clone,               // a preview: a real run would share its blocks now
  clone_unsupported,         // its volume cannot share blocks: not touched
  no_hard_links,             // its volume takes no hard links, as found before step 1 read it; not touched
  read_only_volume,          // its volume is mounted read-only; not touched
};

// One duplicate's record: everything the wording, the counts and any observer of step 4 read.
struct DuplicateReplacement {
  const DigestGroup* group = nullptr;
  const Candidate* duplicate = nullptr;
  const Candidate* kept = nullptr;
  FileStatus kept_status;  // as read when the kept file took the group
  // The duplicate's status, once read; in a preview with the link count a real run would meet.
  std::optional<FileStatus> before;
  std::optional<FileStatus> after;  // its status after the link was made, once read
  // The duplicate's path is itself a symbolic link: replacing it frees nothing, as its target
  // keeps the content.
  bool is_symbolic_link = false;
  DuplicateOutcome outcome = DuplicateOutcome::failed;
  bool preview = false;          // decided by a preview, which words some outcomes as foreseen
  std::string error;             // changed_after_comparison and failed: the message with its path
  FileMetadata before_metadata;  // read with before: what undoing the replacement gives back
  // cloned: the bytes newly stored in the kept file's blocks; would_clone: those a real run would.
  std::uint64_t shared_now = 0;
};

// What one record shows and counts: the detail line that follows the duplicate's own line when
// details are shown, and what it adds to the run's summary.
struct OutcomeEntry {
  std::string detail_line;
  ReplacementSummary counted;
};
OutcomeEntry outcome_entry(const DuplicateReplacement& replacement);

// The outcome's name in the run's report (report.schema.json).
const char* outcome_report_name(DuplicateOutcome outcome);

// The group's own detail lines.
std::string group_found_line(std::size_t file_count);
std::string kept_file_line(const std::filesystem::path& kept);
std::string kept_unreadable_line(const std::string& error);
std::string duplicate_line(const std::filesystem::path& duplicate);

}  // namespace fenwyrd
