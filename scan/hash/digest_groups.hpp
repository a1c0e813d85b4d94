#pragma once

// Step 3 of a run: the content digests.

#include <cstddef>
#include <vector>

#include "scan/hash/size_groups.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

class DigestCache;

struct DigestGroup {
  Digest digest;
  std::vector<Candidate> files;  // in hashing order
  // Without a digest: paths of one file whose content no other candidate can share, not read.
  bool digest_known = true;
  // Whether the content was read after each file's status was taken: undo then gives back the
  // status's access time. Otherwise the access time just before replacing is the one to keep.
  bool read_after_status = true;
};

// The digests shared by two or more files, in the order each was first produced. A digest of
// one file leads to no replacement, so such groups are not kept.
using DigestGroups = std::vector<DigestGroup>;

// Takes the groups step 3 has settled while it still reads the others (step 4's replacements
// ahead), so that step 3 does not depend on step 4.
class GroupsAhead {
 public:
  // Whether more groups of this many files in all may still be handed over.
  virtual bool has_room_for(std::size_t files) const = 0;
  // A group no later candidate can join; false when it is left to step 4.
  virtual bool add(const DigestGroup& group) = 0;
  // Step 3 is done: waits for the groups begun.
  virtual void settle() noexcept = 0;

 protected:
  ~GroupsAhead() = default;
};

// Step 3: group the candidates by the SHA-256 of their content. The log, the progress calls and
// the groups are those of hashing one candidate after another in order, whatever the number of
// threads that read and hash (0: as many as the machine has cores). Paths that all lead to one
// file which no other candidate can match form their group unread, without a digest, unless
// every_digest asks for each group's digest.
// With groups ahead, each class of one size is handed to them as soon as its last
// candidate is hashed, and they are settled before this returns. With a digest cache, a file it
// knows counts as read, and the digests read go to it. With same_blocks_one_file, files whose
// content lies in the same blocks are taken as paths of one file (a run over copies that share
// their blocks already reads each content once at most). A stop requested ends it at the next
// file, with only the groups handed ahead.
DigestGroups digest_groups(const CandidateGroups& potential_duplicates, bool show_hash_p,
                           RunReporter& reporter, unsigned hashing_threads = 0, bool every_digest = false,
                           GroupsAhead* ahead = nullptr, DigestCache* cache = nullptr,
                           bool same_blocks_one_file = false);

// The hashing threads step 3 uses when left to choose: one per core, or fewer when a few large
// files are all there is and fewer threads finish them as soon.
unsigned hashing_thread_count(const CandidateGroups& potential_duplicates);

}  // namespace fenwyrd
