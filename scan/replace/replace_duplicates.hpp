#pragma once

// Step 4 of a run: the replacement of duplicates by links.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "scan/hash/digest_groups.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/run_reporter.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

struct ReplacementSummary {
  std::uint64_t duplicates_found = 0;
  std::uint64_t space_saved = 0;
};

// What step 4 did with one duplicate (scan/duplicate_outcome.hpp).
struct DuplicateReplacement;
// Sees each duplicate's record in group order, on the thread that logs the step.
using DuplicateObserver = std::function<void(const DuplicateReplacement&)>;

// Sees each duplicate that is about to become a link, before its temporary name is made and with
// that name, and each that became one or now shares the kept file's blocks, with its group's digest, at once
// on the thread that links it (so both must be safe to call from several at a time): what they record
// survives a run killed at any moment between the two. before_renames is called, from any thread,
// after links were announced and before any of them is renamed over its duplicate: once it
// returns, what about_to_link recorded so far must survive a power cut.
struct LinkObserver {
  using Announced =
      std::function<void(const DuplicateReplacement&, const Digest&, const std::filesystem::path& temporary)>;
  using Linked = std::function<void(const DuplicateReplacement&, const Digest&)>;

  LinkObserver() = default;
  template <std::convertible_to<Linked> Function>
  LinkObserver(Function on_linked) : linked(std::move(on_linked)) {}
  LinkObserver(Announced on_announced, Linked on_linked, std::function<void()> on_renames_due = {})
      : about_to_link(std::move(on_announced)),
        linked(std::move(on_linked)),
        before_renames(std::move(on_renames_due)) {}

  Announced about_to_link;
  Linked linked;
  std::function<void()> before_renames;
};

class ReplacementsAhead;

// Step 4: replace every file but the first of each digest group by a hard link to the first, or
// share its blocks with the first as the method asks. A preview decides the same and changes
// nothing. Groups already replaced ahead are only worded and counted in their turn. Once a stop
// is requested no further group is begun; those done are still worded and counted.
ReplacementSummary replace_duplicates(const DigestGroups& hashes, bool show_dup_d, RunReporter& reporter,
                                      std::span<const DuplicateObserver> observers = {},
                                      const LinkObserver& on_linked = {}, bool preview = false,
                                      ReplacementsAhead* ahead = nullptr,
                                      ReplaceMethod method = ReplaceMethod::link);

}  // namespace fenwyrd
