#pragma once

// The four steps of a run, each taking the previous step's result and returning its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/run_reporter.hpp"
#include "scan/walk/file_list.hpp"

namespace fenwyrd {

// A file that shares a prefilter key with another, with the status it had when compared.
struct Candidate {
  std::filesystem::path path;
  FileStatus status;
  FileIdentity folder;  // of the folder the walk found it in
};

// Step 2's result: the candidates as indices into step 1's list, each with the status it had
// when compared, group by group in the order their keys were first met.
struct CandidateGroups {
  struct Member {
    std::size_t file;  // index into files
    FileStatus status;
  };
  const FileList* files = nullptr;
  std::vector<Member> members;
  std::vector<std::size_t> group_ends;  // one past each group's last member

  std::size_t candidate_count() const { return members.size(); }
  bool empty() const { return members.empty(); }
  Candidate candidate(std::size_t member) const {
    const std::size_t file = members[member].file;
    return {files->path(file), members[member].status, files->folder_identity(files->folder_index(file))};
  }
};

struct DigestGroup {
  Digest digest;
  std::vector<Candidate> files;  // in hashing order
  // Without a digest: paths of one file whose content no other candidate can share, not read.
  bool digest_known = true;
};

// The digests shared by two or more files, in the order each was first produced. A digest of
// one file leads to no replacement, so such groups are not kept.
using DigestGroups = std::vector<DigestGroup>;

struct ReplacementSummary {
  std::uint64_t duplicates_found = 0;
  std::uint64_t space_saved = 0;
};

// Step 1: the matching files, in walk order.
FileList collect_file_list(const std::filesystem::path& directory,
                           const std::vector<std::string>& extensions);

// Step 2: group by size (and whole-second modification time), keeping groups of two or more.
// One progress update per file, in list order.
CandidateGroups size_groups(const FileList& filepaths, bool compare_dates, RunReporter& reporter);

// Step 3: group the candidates by the SHA-256 of their content. The log, the progress calls and
// the groups are those of hashing one candidate after another in order, whatever the number of
// threads that read and hash (0: as many as the machine has cores). Paths that all lead to one
// file which no other candidate can match form their group unread, without a digest, unless
// every_digest asks for each group's digest.
// With replacements ahead, each class of one size is handed to them as soon as its last
// candidate is hashed, and they are settled before this returns.
class ReplacementsAhead;
DigestGroups digest_groups(const CandidateGroups& potential_duplicates, bool show_hash_p,
                           RunReporter& reporter, unsigned hashing_threads = 0, bool every_digest = false,
                           ReplacementsAhead* ahead = nullptr);

// The hashing threads step 3 uses when left to choose: one per core, or fewer when a few large
// files are all there is and fewer threads finish them as soon.
unsigned hashing_thread_count(const CandidateGroups& potential_duplicates);

// What step 4 did with one duplicate (scan/duplicate_outcome.hpp).
struct DuplicateReplacement;
// Sees each duplicate's record in group order, on the thread that logs the step.
using DuplicateObserver = std::function<void(const DuplicateReplacement&)>;

// Sees each duplicate that became a link, with its group's digest, at once on the thread that
// linked it (so it must be safe to call from several at a time): what it records survives a run
// killed just after.
using LinkObserver = std::function<void(const DuplicateReplacement&, const Digest&)>;

// Step 4: replace every file but the first of each digest group by a hard link to the first.
// A preview decides the same and changes nothing. Groups already replaced ahead are only
// worded and counted in their turn.
ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter,
                                      std::span<const DuplicateObserver> observers = {},
                                      const LinkObserver& on_linked = {}, bool preview = false,
                                      ReplacementsAhead* ahead = nullptr);

}  // namespace fenwyrd
