#include "scan/candidate_hashing.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "scan/path_text.hpp"
#include "scan/platform/atomic_wait.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// How far work may run ahead of the consumer, in candidates.
constexpr std::size_t WINDOW = 16384;
// Small files are taken a few at a time, so that the scheduler's lock is not the bottleneck.
constexpr std::size_t TASKS_PER_TAKE = 64;
constexpr std::uint64_t BYTES_PER_TAKE = 1 << 20;

}  // namespace

// Lets one uncached read at a time reach a seeking disk, in the order the tasks were taken.
struct CandidateHashing::Spindle {
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;  // handed out under the scheduler's lock
  std::uint64_t serving = 0;
  std::set<std::uint64_t> passed;

  void wait_turn(std::uint64_t ticket) {
    std::unique_lock lock(mutex);
    turn.wait(lock, [&] { return serving == ticket; });
  }
  void pass(std::uint64_t ticket) {
    {
      std::lock_guard lock(mutex);
      passed.insert(ticket);
      while (!passed.empty() && *passed.begin() == serving) {
        passed.erase(passed.begin());
        ++serving;
      }
    }
    turn.notify_all();
  }
};

CandidateHashing::CandidateHashing(const CandidateGroups& candidates, unsigned threads)
    : candidates_(candidates),
      count_(candidates.candidate_count()),
      stages_(new std::atomic<std::uint32_t>[candidates.candidate_count()]),
      digests_(candidates.candidate_count()),
      spindle_(std::make_unique<Spindle>()) {
  for (std::size_t i = 0; i < count_; ++i) stages_[i].store(pending, std::memory_order_relaxed);
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count_)));
  thread_count_ = threads;
  bytes_before_.resize(count_);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    bytes_before_[i] = bytes;
    bytes += candidates.members[i].status.size;
  }

  // Edge keys only decide within a size that no other group has: with dates compared, files of
  // one size in different groups may still end with one digest.
  std::unordered_map<std::uint64_t, std::size_t> groups_of_size;
  std::size_t begin = 0;
  for (const std::size_t end : candidates.group_ends) {
    ++groups_of_size[candidates.members[begin].status.size];
    begin = end;
  }
  begin = 0;
  bool any_edge_keys = false;
  for (const std::size_t end : candidates.group_ends) {
    const std::uint64_t size = candidates.members[begin].status.size;
    const bool uses_edge_keys = size >= EDGE_KEY_MIN_SIZE && groups_of_size[size] == 1;
    groups_.push_back({begin, end, uses_edge_keys, end - begin});
    any_edge_keys = any_edge_keys || uses_edge_keys;
    begin = end;
  }
  if (any_edge_keys) edge_keys_.resize(count_);

  std::unordered_map<std::uint64_t, bool> seeking_devices;
  on_spindle_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const auto& member = candidates.members[i];
    const auto [found, added] = seeking_devices.try_emplace(member.status.identity.device, false);
    if (added) found->second = incurs_seek_penalty(candidates.files->path(member.file));
    on_spindle_[i] = found->second;
  }

  {
    std::lock_guard lock(mutex_);
    _admit();
  }
  try {
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { _work(); });
  } catch (...) {
    _stop();
    throw;
  }
}

CandidateHashing::~CandidateHashing() { _stop(); }

void CandidateHashing::_stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

CandidateHashing::Outcome CandidateHashing::wait_for(std::size_t position) {
  auto& stage = stages_[position];
  for (std::uint32_t seen = stage.load(std::memory_order_acquire);;
       seen = stage.load(std::memory_order_acquire)) {
    if (seen == digested) return Outcome::digest;
    if (seen == distinct) return Outcome::distinct;
    if (seen == failed) break;
    wait_while_equal(stage, seen);
  }
  std::lock_guard lock(mutex_);
  if (const auto escaped = escaped_.find(position); escaped != escaped_.end())
    std::rethrow_exception(escaped->second);
  return Outcome::failed;
}

std::string CandidateHashing::error_line(std::size_t position) {
  std::lock_guard lock(mutex_);
  return errors_[position];
}

void CandidateHashing::release(std::size_t position) {
  std::lock_guard lock(mutex_);
  released_ = position + 1;
  // Admitting in batches keeps this thread off the lock most of the time.
  if (admitted_until_ < count_ && released_ + WINDOW >= admitted_until_ + WINDOW / 8) {
    _admit();
    work_ready_.notify_all();
  }
}

CandidateHashing::Group& CandidateHashing::_group_of(std::size_t position) {
  const auto found = std::upper_bound(groups_.begin(), groups_.end(), position,
                                      [](std::size_t p, const Group& group) { return p < group.end; });
  return *found;
}

void CandidateHashing::_admit() {
  const std::size_t limit = std::min(count_, released_ + WINDOW);
  for (; admitted_until_ < limit; ++admitted_until_) {
    const std::size_t position = admitted_until_;
    while (position >= groups_[admit_group_].end) ++admit_group_;
    const Group& group = groups_[admit_group_];
    if (!group.uses_edge_keys) {
      _push_digest_task(position, position);
    } else if (position == group.begin) {
      // Keys are small, and a group is decided only once all of them are known. Its keys and the
      // digests they leave are all due as its first file is: the bytes of the files the keys set
      // apart are never read, so a later member's own reach would start it too late.
      for (std::size_t member = group.begin; member < group.end; ++member) {
        const auto& status = candidates_.members[member].status;
        if (on_spindle_[member])
          spindle_tasks_.push({status.identity.file_id, member, true});
        else
          ordinary_tasks_.push({_deadline_order(group.begin), member, true});
      }
    } else if (stages_[position].load(std::memory_order_relaxed) == shared_edge_key) {
      _push_digest_task(position, group.begin);
    }
  }
}

void CandidateHashing::_push_digest_task(std::size_t position, std::size_t due_as) {
  if (on_spindle_[position])
    spindle_tasks_.push({candidates_.members[position].status.identity.file_id, position, false});
  else
    ordinary_tasks_.push({_deadline_order(due_as), position, false});
}

std::uint64_t CandidateHashing::_deadline_order(std::size_t position) const {
  // The consumer needs a file about when the bytes before it are hashed, all threads together;
  // a large file must start earlier by the time it takes one thread, or the consumer waits.
  const std::uint64_t reach = bytes_before_[position];
  const std::uint64_t head_start = thread_count_ * candidates_.members[position].status.size;
  return reach > head_start ? reach - head_start : 0;
}

void CandidateHashing::_resolve_edge_keys(Group& group) {
  std::vector<std::size_t> keyed;
  for (std::size_t position = group.begin; position < group.end; ++position)
    if (stages_[position].load(std::memory_order_relaxed) != failed) keyed.push_back(position);
  std::sort(keyed.begin(), keyed.end(), [&](std::size_t a, std::size_t b) {
    return edge_keys_[a] != edge_keys_[b] ? edge_keys_[a] < edge_keys_[b] : a < b;
  });
  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t run_end = run + 1;
    while (run_end < keyed.size() && edge_keys_[keyed[run_end]] == edge_keys_[keyed[run]]) ++run_end;
    for (std::size_t i = run; i < run_end; ++i) {
      const std::size_t position = keyed[i];
      if (run_end - run == 1) {
        _finish(position, distinct);
      } else {
        stages_[position].store(shared_edge_key, std::memory_order_relaxed);
        if (position < admitted_until_) _push_digest_task(position, group.begin);
      }
    }
    run = run_end;
  }
}

void CandidateHashing::_finish(std::size_t position, Stage stage) {
  stages_[position].store(stage, std::memory_order_release);
  notify_all_waiters(stages_[position]);
}

void CandidateHashing::_fail(std::size_t position, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    errors_[position] = "錯誤：無法計算雜湊值 " +
                        path_display_text(candidates_.files->path(candidates_.members[position].file)) +
                        ": " + error;
  }
  _finish(position, failed);
}

void CandidateHashing::_run(const Task& task) {
  const auto& member = candidates_.members[task.position];
  const auto path = candidates_.files->path(member.file);
  try {
    if (task.edge) {
      edge_keys_[task.position] = read_edge_key(path, member.status.size);
    } else {
      digests_[task.position] = file_digest(path);
      _finish(task.position, digested);
    }
  } catch (const std::exception& error) {
    _fail(task.position, error.what());
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      escaped_[task.position] = std::current_exception();
    }
    _finish(task.position, failed);
  }
}

void CandidateHashing::_work() {
  std::vector<Task> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Edge keys just read count down their group; the last one decides it.
    for (const Task& task : taken) {
      if (!task.edge) continue;
      Group& group = _group_of(task.position);
      if (--group.edge_keys_left == 0) _resolve_edge_keys(group);
    }
    taken.clear();
    work_ready_.wait(lock, [&] { return stopping_ || !ordinary_tasks_.empty() || !spindle_tasks_.empty(); });
    if (stopping_) return;

    std::uint64_t ticket = 0;
    const bool from_spindle = ordinary_tasks_.empty();
    if (from_spindle) {
      taken.push_back(spindle_tasks_.top());
      spindle_tasks_.pop();
      ticket = spindle_->next_ticket++;
    } else {
      std::uint64_t bytes = 0;
      while (!ordinary_tasks_.empty() && taken.size() < TASKS_PER_TAKE && bytes < BYTES_PER_TAKE) {
        taken.push_back(ordinary_tasks_.top());
        ordinary_tasks_.pop();
        bytes += candidates_.members[taken.back().position].status.size;
      }
    }
    if (!ordinary_tasks_.empty() || !spindle_tasks_.empty()) work_ready_.notify_one();
    lock.unlock();

    if (from_spindle) {
      bool cached = false;
      try {
        cached = PositionedFile(candidates_.files->path(candidates_.members[taken.front().position].file))
                     .fully_cached();
      } catch (const std::exception&) {
        // reading it tells what is wrong
      }
      if (cached) {
        spindle_->pass(ticket);
        _run(taken.front());
      } else {
        spindle_->wait_turn(ticket);
        _run(taken.front());
        spindle_->pass(ticket);
      }
    } else {
      for (const Task& task : taken) _run(task);
    }
    lock.lock();
  }
}

}  // namespace fenwyrd
