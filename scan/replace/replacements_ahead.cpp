#include "scan/replace/replacements_ahead.hpp"

#include <algorithm>

#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// The replacing itself is a few calls per duplicate; the closing threads wait on the disk.
constexpr unsigned REPLACING_THREADS = 4;
// Records kept for step 4 until its turn: bounded, so that a tree of millions of files holds
// no more than a prefix of them in memory at once.
constexpr std::size_t MOST_FILES_AHEAD = 65536;
// Groups replaced together by one thread at most, their links waiting for one flush.
constexpr std::size_t MOST_GROUPS_AT_ONCE = 512;

}  // namespace

ReplacementsAhead::ReplacementsAhead(LinkObserver on_linked, std::function<void()> before_first_link,
                                     Devices devices, const StopRequest& stop, std::size_t groups_at_once)
    : on_linked_(std::move(on_linked)),
      before_first_link_(std::move(before_first_link)),
      devices_(devices),
      stop_(stop),
      groups_at_once_(std::clamp<std::size_t>(groups_at_once, 1, MOST_GROUPS_AT_ONCE)) {}

ReplacementsAhead::~ReplacementsAhead() {
  settle();
  release_.reset();
}

bool ReplacementsAhead::has_room_for(std::size_t files) const {
  const std::lock_guard lock(mutex_);
  return !settled_ && files_handed_ + files <= MOST_FILES_AHEAD;
}

bool ReplacementsAhead::_takes_device(const DigestGroup& group) {
  if (devices_ == Devices::every) return true;
  const Candidate& kept = group.files.front();
  const auto [found, added] = takes_device_.try_emplace(kept.status.identity.device, false);
  if (added) found->second = frees_content_slowly(kept.path);
  return found->second;
}

namespace {

// Names that lead to the kept file already free nothing: a run over a tree linked before is
// left to step 4 whole, which verifies them with no thread to hand them to.
bool frees_content(const DigestGroup& group) {
  const FileIdentity& kept = group.files.front().status.identity;
  return std::any_of(group.files.begin() + 1, group.files.end(),
                     [&](const Candidate& file) { return file.status.identity != kept; });
}

}  // namespace

bool ReplacementsAhead::add(const DigestGroup& group) {
  const bool takes_device = frees_content(group) && _takes_device(group);
  {
    const std::lock_guard lock(mutex_);
    if (settled_ || files_handed_ + group.files.size() > MOST_FILES_AHEAD) return false;
    // Counted even when left to step 4: step 3 holds it spelled out meanwhile.
    files_handed_ += group.files.size();
    if (group.files.size() < 2 || !takes_device) return false;
    if (threads_.empty()) {
      // Threads or memory refused: step 4 does it all in its turn, as without this.
      try {
        if (!release_) release_.emplace(DeferredRelease::Pace::beside_reading);
        threads_.reserve(REPLACING_THREADS);
        for (unsigned t = 0; t < REPLACING_THREADS; ++t) threads_.emplace_back([this] { _replace_added(); });
      } catch (const std::exception&) {
      }
      if (threads_.empty()) {
        settled_ = true;
        return false;
      }
    }
    added_groups_.push_back(&group);
  }
  added_.notify_one();
  return true;
}

void ReplacementsAhead::_replace_added() {
  std::unique_lock lock(mutex_);
  for (;;) {
    added_.wait(lock, [&] { return settled_ || added_groups_.size() >= groups_at_once_; });
    if (settled_) return;
    // The groups waiting are taken together: their links are made, then one flush of the journal
    // covers their lines before any of them is renamed.
    std::vector<std::pair<const DigestGroup*, Done*>> taken;
    while (!added_groups_.empty() && taken.size() < MOST_GROUPS_AT_ONCE) {
      const DigestGroup* group = added_groups_.front();
      added_groups_.pop_front();
      if (stop_.requested()) continue;  // left to step 4, which leaves it as it is
      try {
        taken.reserve(MOST_GROUPS_AT_ONCE);
        taken.emplace_back(group, &done_.try_emplace(&group->files.front()).first->second);
      } catch (const std::bad_alloc&) {
        // no room for its record: left to step 4
      }
    }
    if (taken.empty()) continue;
    replacing_ += taken.size();
    lock.unlock();
    std::vector<PreparedGroup> prepared(taken.size());
    {
      WaitingFolders folders;
      bool renames_due = false;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        try {
          std::call_once(first_link_, before_first_link_);
          prepared[i] = prepare_group(*taken[i].first, false, folders, on_linked_);
          renames_due = renames_due || prepared[i].waiting != nullptr;
        } catch (...) {
          taken[i].second->escaped = std::current_exception();
        }
      }
      if (renames_due && on_linked_.before_renames) on_linked_.before_renames();
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i].second->escaped) continue;
        try {
          taken[i].second->replaced = finish_group(prepared[i], &*release_, on_linked_);
        } catch (...) {
          taken[i].second->escaped = std::current_exception();
        }
      }
    }
    lock.lock();
    groups_done_ += taken.size();
    replacing_ -= taken.size();
    if (replacing_ == 0) idle_.notify_all();
  }
}

void ReplacementsAhead::settle() noexcept {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    settled_ = true;
    added_groups_.clear();
    added_.notify_all();
    idle_.wait(lock, [&] { return replacing_ == 0; });
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::optional<GroupReplacement> ReplacementsAhead::take(const DigestGroup& group) {
  Done done;
  {
    // A group held by positions was never handed over.
    if (group.files.empty()) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = done_.find(&group.files.front());
    if (found == done_.end()) return std::nullopt;
    done = std::move(found->second);
    done_.erase(found);
  }
  if (done.escaped) std::rethrow_exception(done.escaped);
  done.replaced.group = &group;
  for (DuplicateReplacement& duplicate : done.replaced.duplicates) duplicate.group = &group;
  return std::move(done.replaced);
}

std::size_t ReplacementsAhead::groups_done() const {
  const std::lock_guard lock(mutex_);
  return groups_done_;
}

}  // namespace fenwyrd
