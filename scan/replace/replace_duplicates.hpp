#pragma once

// Step 4 of a run: the replacement of duplicates by links.

#include <cstdint>
#include <functional>
#include <span>

#include "scan/hash/digest_groups.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

struct ReplacementSummary {
  std::uint64_t duplicates_found = 0;
  std::uint64_t space_saved = 0;
};

// What step 4 did with one duplicate (scan/duplicate_outcome.hpp).
struct DuplicateReplacement;
// Sees each duplicate's record in group order, on the thread that logs the step.
using DuplicateObserver = std::function<void(const DuplicateReplacement&)>;

// Sees each duplicate that became a link, with its group's digest, at once on the thread that
// linked it (so it must be safe to call from several at a time): what it records survives a run
// killed just after.
using LinkObserver = std::function<void(const DuplicateReplacement&, const Digest&)>;

class ReplacementsAhead;

// Step 4: replace every file but the first of each digest group by a hard link to the first.
// A preview decides the same and changes nothing. Groups already replaced ahead are only
// worded and counted in their turn.
ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter,
                                      std::span<const DuplicateObserver> observers = {},
                                      const LinkObserver& on_linked = {}, bool preview = false,
                                      ReplacementsAhead* ahead = nullptr);

}  // namespace fenwyrd
