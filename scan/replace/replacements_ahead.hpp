#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/stop_request.hpp"
#include "scan/hash/digest_groups.hpp"
#include "scan/replace/deferred_release.hpp"
#include "scan/replace/group_replacement.hpp"
#include "scan/replace/replace_duplicates.hpp"

namespace fenwyrd {

// Step 4's replacements of the groups step 3 has already settled, made while step 3 still reads
// the others. Where freeing a duplicate's content waits on the disk (ext4 mounted with discard
// trims it), that wait then overlaps step 3's reads instead of following them. What each group
// did is kept for step 4, which words and counts it in the group's turn, so the log is that of
// replacing after hashing.
class ReplacementsAhead final : public GroupsAhead {
 public:
  enum class Devices { freeing_slowly, every };

  // before_first_link runs once, before any group is replaced (the journal opens there). Once a
  // stop is requested no further group is begun. A thread takes groups once groups_at_once wait,
  // so that one flush of the journal covers the lines written ahead of many links; those left
  // waiting at the end are step 4's.
  static constexpr std::size_t GROUPS_AT_ONCE = 256;
  ReplacementsAhead(LinkObserver on_linked, std::function<void()> before_first_link,
                    Devices devices = Devices::freeing_slowly, const StopRequest& stop = never_stopped(),
                    std::size_t groups_at_once = GROUPS_AT_ONCE);
  // Waits for the groups begun, and for the closing of the content they freed.
  ~ReplacementsAhead();
  ReplacementsAhead(const ReplacementsAhead&) = delete;
  ReplacementsAhead& operator=(const ReplacementsAhead&) = delete;

  // Whether more groups of this many files in all may still be handed over: what is spelled
  // out and kept for step 4 before its turn is bounded.
  bool has_room_for(std::size_t files) const override;
  // Step 3's thread hands over a group no later candidate can join; it must stay where it is
  // until settle. False when it is left to step 4 (another device, or no room left).
  bool add(const DigestGroup& group) override;
  // Step 3 is done: waits for the groups begun; those not begun are left to step 4.
  void settle() noexcept override;
  // After settle: what replacing the group did, if it was done here, its records now naming
  // this group (which holds the same files, moved). A failure that escaped it is raised again.
  std::optional<GroupReplacement> take(const DigestGroup& group);
  // Groups replaced here so far.
  std::size_t groups_done() const;

 private:
  struct Done {
    GroupReplacement replaced;
    std::exception_ptr escaped;
  };

  bool _takes_device(const DigestGroup& group);
  void _replace_added();

  const LinkObserver on_linked_;
  const std::function<void()> before_first_link_;
  const Devices devices_;
  const StopRequest& stop_;
  const std::size_t groups_at_once_;
  std::unordered_map<std::uint64_t, bool> takes_device_;  // step 3's thread only
  std::once_flag first_link_;
  std::optional<DeferredRelease> release_;

  mutable std::mutex mutex_;
  std::condition_variable added_, idle_;
  std::deque<const DigestGroup*> added_groups_;
  std::unordered_map<const Candidate*, Done> done_;  // by the group's first file
  std::size_t files_handed_ = 0;
  std::size_t replacing_ = 0;
  std::size_t groups_done_ = 0;
  bool settled_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenwyrd
