#include "scan/hash/hashing_scheduler.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/path_text.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/platform/atomic_wait.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// How far work may run ahead of the consumer, in candidates.
constexpr std::size_t WINDOW = 16384;
// Small files are taken a few at a time, so that the scheduler's lock is not the bottleneck.
constexpr std::size_t TASKS_PER_TAKE = 64;
// Candidates whose maps of extents one hashing thread reads at a time, before any is hashed.
constexpr std::size_t KEY_CHUNK_MEMBERS = 256;
constexpr std::uint64_t BYTES_PER_TAKE = 1 << 20;
// Whole files are read in pieces of this size: few calls, and memory that does not grow with them.
constexpr std::size_t READ_SIZE = 1 << 20;
// A seeking disk reads a stretch of about this share of the candidate bytes in inode order: the
// consumer waits for a stretch at most, well below a hundredth of the step.
constexpr std::uint64_t STRETCHES = 400;
constexpr std::uint64_t MIN_STRETCH_BYTES = 1 << 20;
constexpr std::uint8_t NO_GATE = 255;

constexpr std::uint32_t NO_POSITION = UINT32_MAX;
constexpr std::uint64_t NO_TICKET = UINT64_MAX;  // a read taken past the gate

// Per position, under the scheduler's lock.
enum Flag : std::uint8_t {
  opened = 1,         // a later path of a file, checked
  same_file = 2,      // its open file is the one step 2 compared
  awaits_key = 4,     // a root of a group with edge keys whose key is still to come
  has_key = 8,        //
  needs_digest = 16,  // its edge key is shared: read it whole once admitted
  resolved = 32,      // a later path whose outcome is settled or under way
  whole_pushed = 64,  // a whole read of it is queued or under way
};

}  // namespace

// A worker's buffers, had once it first reads: one piece of a file, and a file's two edge blocks;
// and its own connection to the digest cache.
struct CandidateHashing::Buffers {
  std::unique_ptr<unsigned char[]> piece, blocks;
  std::optional<DigestCache::Lookup> lookup;

  bool had() {
    if (!piece) piece.reset(new (std::nothrow) unsigned char[READ_SIZE]);
    if (!blocks) blocks.reset(new (std::nothrow) unsigned char[2 * HASH_BLOCK_SIZE]);
    return piece && blocks;
  }
};

CandidateHashing::CandidateHashing(const CandidateGroups& candidates, unsigned threads, bool every_digest,
                                   DigestCache* cache, bool same_blocks_one_file)
    : candidates_(candidates),
      count_(candidates.candidate_count()),
      every_digest_(every_digest),
      cache_(cache),
      same_blocks_one_file_(same_blocks_one_file),
      stages_(new std::atomic<std::uint32_t>[candidates.candidate_count()]),
      digests_(candidates.candidate_count()) {
  if (count_ >= NO_POSITION) throw std::length_error("too many candidates for one run");
  for (std::size_t i = 0; i < count_; ++i) stages_[i].store(pending, std::memory_order_relaxed);
  thread_count_ = std::max<std::size_t>(1, std::min<std::size_t>(threads, count_));
  _plan_groups();
  _mark_devices();
  // Each candidate gives the cache at most one row.
  if (cache_ != nullptr) cache_->expect(count_);
  {
    std::lock_guard lock(mutex_);
    _admit();
  }
  _start_threads(static_cast<unsigned>(thread_count_));
}

CandidateHashing::~CandidateHashing() { _stop(); }

// What makes paths one file: its identity, or with same_blocks_one_file the identity of the group's
// first file whose content lies in the same blocks. A file whose blocks cannot be told is its own.
std::vector<FileIdentity> CandidateHashing::_file_keys() const {
  std::vector<FileIdentity> keys(count_);
  for (std::size_t i = 0; i < count_; ++i) keys[i] = candidates_.members[i].status.identity;
  if (!same_blocks_one_file_) return keys;
  // A volume that cannot share blocks holds no two files in the same ones: not asked.
  std::unordered_map<std::uint64_t, bool> shares_of_device;
  for (std::size_t position = 0; position < count_; ++position) {
    const auto& member = candidates_.members[position];
    const auto [shares, added] = shares_of_device.try_emplace(member.status.identity.device, false);
    if (!added) continue;
    try {
      shares->second = can_share_blocks(candidates_.files->path(member.file));
    } catch (const std::exception&) {
      // reading it tells what is wrong
    }
  }
  // Reading a map of extents waits on the file system, one file after another: groups are taken
  // on the hashing threads, each group's keys written by one of them.
  const std::vector<std::size_t>& group_ends = candidates_.group_ends;
  std::vector<std::size_t> chunk_ends;
  for (std::size_t group = 0, members = 0; group < group_ends.size(); ++group) {
    members += group_ends[group] - (group == 0 ? 0 : group_ends[group - 1]);
    if (members >= KEY_CHUNK_MEMBERS || group + 1 == group_ends.size()) {
      chunk_ends.push_back(group + 1);
      members = 0;
    }
  }
  const auto key_groups = [&](std::size_t first_group, std::size_t end_group) {
    for (std::size_t group = first_group; group < end_group; ++group) {
      std::map<std::pair<std::uint64_t, std::vector<StoredExtent>>, FileIdentity> first_with_blocks;
      for (std::size_t position = group == 0 ? 0 : group_ends[group - 1]; position < group_ends[group];
           ++position) {
        const auto& member = candidates_.members[position];
        if (!shares_of_device.at(member.status.identity.device)) continue;
        try {
          auto blocks = stored_extents(candidates_.files->path(member.file));
          if (blocks.empty()) continue;
          keys[position] =
              first_with_blocks
                  .try_emplace({member.status.identity.device, std::move(blocks)}, member.status.identity)
                  .first->second;
        } catch (const std::exception&) {
          // reading it tells what is wrong
        }
      }
    }
  };
  const unsigned threads = static_cast<unsigned>(thread_count_);
  run_in_ordered_chunks(chunk_ends, threads, 2 * std::size_t{threads}, key_groups,
                        [](std::size_t, std::size_t) {});
  return keys;
}

// How each group is decided: which paths lead to one file, and whether edge keys come first.
void CandidateHashing::_plan_groups() {
  bytes_before_.resize(count_);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    bytes_before_[i] = bytes;
    bytes += candidates_.members[i].status.size;
  }
  stretch_bytes_ = std::max(MIN_STRETCH_BYTES, bytes / STRETCHES);

  first_of_file_.resize(count_);
  next_of_file_.assign(count_, NO_POSITION);
  shares_digest_.assign(count_, 0);
  flags_.assign(count_, 0);
  // Edge keys only decide within a size that no other group has: with dates compared, files of
  // one size in different groups may still end with one digest.
  std::unordered_map<std::uint64_t, std::size_t> groups_of_size;
  std::size_t begin = 0;
  for (const std::size_t end : candidates_.group_ends) {
    ++groups_of_size[candidates_.members[begin].status.size];
    begin = end;
  }
  begin = 0;
  bool any_edge_keys = false;
  // Per group, its paths sorted by file: the paths of one file end up next to each other, in order.
  std::vector<std::uint32_t> by_file;
  const std::vector<FileIdentity> file_keys = _file_keys();
  const auto identity_of = [&](std::uint32_t position) -> const FileIdentity& { return file_keys[position]; };
  for (const std::size_t end : candidates_.group_ends) {
    by_file.resize(end - begin);
    for (std::size_t position = begin; position < end; ++position)
      by_file[position - begin] = static_cast<std::uint32_t>(position);
    std::sort(by_file.begin(), by_file.end(), [&](std::uint32_t a, std::uint32_t b) {
      const FileIdentity &x = identity_of(a), &y = identity_of(b);
      return x.device != y.device     ? x.device < y.device
             : x.file_id != y.file_id ? x.file_id < y.file_id
                                      : a < b;
    });
    std::size_t roots = 0;
    for (std::size_t i = 0; i < by_file.size(); ++i) {
      const std::uint32_t position = by_file[i];
      if (i > 0 && identity_of(by_file[i - 1]) == identity_of(position)) {
        first_of_file_[position] = first_of_file_[by_file[i - 1]];
        next_of_file_[by_file[i - 1]] = position;
      } else {
        first_of_file_[position] = position;
        ++roots;
      }
    }
    const std::uint64_t size = candidates_.members[begin].status.size;
    const bool size_of_its_own = groups_of_size[size] == 1;
    const bool uses_edge_keys = edge_keys_decide(size, size_of_its_own, roots);
    const bool one_file_only = size_of_its_own && roots == 1 && !every_digest_;
    groups_.push_back({begin, end, uses_edge_keys, one_file_only, uses_edge_keys ? roots : 0});
    if (uses_edge_keys)
      for (std::size_t position = begin; position < end; ++position)
        if (_is_root(position)) flags_[position] |= awaits_key;
    any_edge_keys = any_edge_keys || uses_edge_keys;
    begin = end;
  }
  if (any_edge_keys) edge_keys_.resize(count_);
}

// Which devices pay for seeks, so that their uncached reads go through a gate.
void CandidateHashing::_mark_devices() {
  std::unordered_map<std::uint64_t, std::uint8_t> gate_of_device;
  gate_of_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const auto& member = candidates_.members[i];
    const auto [found, added] = gate_of_device.try_emplace(member.status.identity.device, NO_GATE);
    if (added && cache_ != nullptr && cache_->may_hold_device(member.status.identity.device)) lookups_ = true;
    if (added && gates_.size() < NO_GATE && incurs_seek_penalty(candidates_.files->path(member.file))) {
      found->second = static_cast<std::uint8_t>(gates_.size());
      gates_.push_back(std::make_unique<ReadGate>());
    }
    gate_of_[i] = found->second;
  }
}

// Threads that wait for a disk take no core: once a gate lets more reads through at once than
// there are threads, enough of them for every read it may let through. Only then, since starting
// them holds up every thread for longer than a run over files in the memory cache takes.
void CandidateHashing::_start_gate_threads() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || gate_threads_started_ || !pool_started_) return;
    gate_threads_started_ = true;
    const std::size_t wanted = std::min<std::size_t>(ReadGate::MAX_LIMIT, count_);
    gate_threads_left_ = wanted > threads_.size() ? wanted - threads_.size() : 0;
  }
  _start_next_gate_thread();
}

// Each thread started for the gate first starts the next one: no thread holds up the outcomes of
// its own tasks for longer than one start takes.
void CandidateHashing::_start_next_gate_thread() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || gate_threads_left_ == 0) return;
    --gate_threads_left_;
    ++threads_starting_;
  }
  std::optional<std::thread> started;
  try {
    started.emplace([this] {
      _start_next_gate_thread();
      _work();
    });
  } catch (const std::system_error&) {
    // out of threads: those made do the work
  }
  {
    std::lock_guard lock(mutex_);
    if (started)
      threads_.push_back(std::move(*started));
    else
      gate_threads_left_ = 0;
    --threads_starting_;
  }
  threads_started_.notify_all();
}

// The threads started join the pool under the lock, which the first of them may already ask for.
void CandidateHashing::_start_threads(unsigned threads) {
  std::vector<std::thread> started;
  for (unsigned t = 0; t < threads; ++t) {
    try {
      started.emplace_back([this] { _work(); });
    } catch (const std::system_error&) {
      // Out of threads: the ones made go on, or the consumer's own when there are none.
      break;
    }
  }
  std::lock_guard lock(mutex_);
  for (auto& thread : started) threads_.push_back(std::move(thread));
  pool_started_ = !threads_.empty();
}

void CandidateHashing::_stop() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    threads_started_.wait(lock, [&] { return threads_starting_ == 0; });
  }
  work_ready_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

CandidateHashing::Outcome CandidateHashing::wait_for(std::size_t position) {
  if (!pool_started_) _work_here_until(position);
  auto& stage = stages_[position];
  for (std::uint32_t seen = stage.load(std::memory_order_acquire);;
       seen = stage.load(std::memory_order_acquire)) {
    if (seen == digested) return Outcome::digest;
    if (seen == one_file) return Outcome::one_file;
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

// Admitting in batches keeps the consumer off the lock most of the time.
void CandidateHashing::release(std::size_t position) {
  if (position + 1 < admit_from_) return;
  std::lock_guard lock(mutex_);
  released_ = position + 1;
  _admit();
  work_ready_.notify_all();
}

CandidateHashing::Group& CandidateHashing::_group_of(std::size_t position) {
  const auto found = std::upper_bound(groups_.begin(), groups_.end(), position,
                                      [](std::size_t p, const Group& group) { return p < group.end; });
  return *found;
}

void CandidateHashing::_admit() {
  const std::size_t limit = std::min(count_, released_ + WINDOW);
  // The next batch, once an eighth of the window is free again.
  admit_from_ = limit < count_ ? limit + WINDOW / 8 - WINDOW : SIZE_MAX;
  // The batch's tasks are sorted once, together; those gathered before a failure are kept too.
  const auto end_batch = [&] {
    admitting_ = false;
    tasks_.push_batch(admitted_tasks_);
  };
  admitting_ = true;
  try {
    _admit_until(limit);
  } catch (...) {
    end_batch();
    throw;
  }
  end_batch();
}

void CandidateHashing::_admit_until(std::size_t limit) {
  for (; admitted_until_ < limit; ++admitted_until_) {
    const std::size_t position = admitted_until_;
    while (position >= groups_[admit_group_].end) ++admit_group_;
    const Group& group = groups_[admit_group_];
    if (!_is_root(position) || group.one_file_only) {
      _push(position, Work::open_only, _deadline_order(position));
    } else if (!group.uses_edge_keys) {
      _push(position, Work::digest, _deadline_order(position));
    } else if (position == group.begin) {
      _push_edge_key_group(group);
    } else if (flags_[position] & needs_digest) {
      _push(position, Work::digest, _deadline_order(group.begin));
    }
  }
}

// Keys are small, and a group is decided only once all of them are known, so all its roots are
// due as its first file is. Whole reads from the front alternate with keys from the back, byte
// for byte: the front's outcomes come in order while the keys decide the rest. When every digest
// is asked for, a file with several paths is read whole anyway, its key first.
void CandidateHashing::_push_edge_key_group(const Group& group) {
  std::vector<std::size_t> roots;
  for (std::size_t position = group.begin; position < group.end; ++position)
    if (_is_root(position)) roots.push_back(position);
  const std::uint64_t size = candidates_.members[group.begin].status.size;
  const std::uint64_t base = _deadline_order(group.begin);
  std::uint64_t whole_bytes = 0, key_bytes = 0;
  for (std::size_t front = 0, back = roots.size(); front < back;) {
    const std::uint64_t order = base + (whole_bytes + key_bytes) / thread_count_;
    if (whole_bytes <= key_bytes) {
      _push(roots[front++], Work::digest, order, true);
      whole_bytes += size;
    } else if (const std::size_t root = roots[--back]; every_digest_ && next_of_file_[root] != NO_POSITION) {
      _push(root, Work::digest, order, true);
      whole_bytes += size;
    } else {
      _push(root, Work::edge_key, order);
      key_bytes += 2 * HASH_BLOCK_SIZE;
    }
  }
}

void CandidateHashing::_push(std::size_t position, Work work, std::uint64_t order, bool with_key) {
  if (work == Work::digest) flags_[position] |= whole_pushed;
  std::uint64_t within = 0;
  // Opening reads no content; a seeking disk orders only the reads that do.
  if (work != Work::open_only && gate_of_[position] != NO_GATE) {
    order -= order % stretch_bytes_;
    within = candidates_.members[position].status.identity.file_id;
  }
  const Task task{order, within, position, work, with_key, NO_TICKET};
  if (admitting_)
    admitted_tasks_.push_back(task);
  else
    tasks_.push(task);
}

std::uint64_t CandidateHashing::_deadline_order(std::size_t position) const {
  // The consumer needs a file about when the bytes before it are hashed, all threads together;
  // a large file must start earlier by the time it takes one thread, or the consumer waits.
  const std::uint64_t reach = bytes_before_[position];
  const std::uint64_t head_start = thread_count_ * candidates_.members[position].status.size;
  return reach > head_start ? reach - head_start : 0;
}

bool CandidateHashing::_take(std::vector<Task>& taken, std::size_t limit) {
  std::uint64_t bytes = 0;
  while (!tasks_.empty() && taken.size() < limit && bytes < BYTES_PER_TAKE) {
    Task task = tasks_.top();
    const std::uint8_t gate = gate_of_[task.position];
    const bool gated = task.work != Work::open_only && gate != NO_GATE &&
                       gates_[gate]->closed.load(std::memory_order_relaxed);
    // A task that waits for its turn at a disk is taken alone: the turns after it are not held up.
    if (gated && !taken.empty()) break;
    tasks_.pop();
    if (gated) task.ticket = gates_[gate]->next_ticket++;
    taken.push_back(task);
    if (gated) break;
    if (task.work != Work::open_only) bytes += candidates_.members[task.position].status.size;
  }
  return !taken.empty();
}

void CandidateHashing::_run(const Task& task, Result& result, Buffers& buffers) {
  const auto& member = candidates_.members[task.position];
  const std::uint8_t gate = gate_of_[task.position];
  ReadGate::Turn turn(task.ticket != NO_TICKET ? gates_[gate].get() : nullptr, task.ticket);
  try {
    const auto path = candidates_.files->path(member.file);
    // A later path of a file opened by its first only has to lead to it still: its status tells,
    // and no descriptor is taken.
    if (task.work == Work::open_only && !_is_root(task.position)) {
      result.same_file = read_status(path).identity == member.status.identity;
      return;
    }
    // A file the cache knows by its path's status is not opened at all: step 4 compares that
    // status again before it replaces anything.
    if (task.work == Work::digest && !task.with_key && lookups_ &&
        _found_by_path(task, path, result, buffers))
      return;
    PositionedFile file(path);
    std::optional<FileStatus> status;
    try {
      status = file.status();
      result.same_file = status->identity == member.status.identity;
    } catch (const FileSystemError&) {
      result.same_file = false;  // the path is still hashed; it only takes no other path's digest
    }
    if (task.work == Work::open_only) return;
    // A file the cache knows is not read, but its edge key where its group is decided by them.
    // Without a key it was looked for by its path's status above.
    if (task.work == Work::digest && task.with_key && lookups_ && status) {
      if (!buffers.lookup) buffers.lookup.emplace(*cache_);
      if (const auto found = buffers.lookup->find(*status)) {
        if (!buffers.had()) throw FileSystemError(std::generic_category().message(ENOMEM), path);
        _read_key(file, task, turn, buffers);
        _publish_key(task.position, result.same_file);
        digests_[task.position] = *found;
        return;
      }
    }
    bool cached = false;
    try {
      cached = gate != NO_GATE && status && file.fully_cached(status->size);
    } catch (const std::exception&) {
      // reading it tells what is wrong
    }
    if (cached) turn.pass_by();
    if (gate != NO_GATE) {
      gates_[gate]->found(cached);
      // Only once uncached reads wait at the gate: a run over cached files never starts them.
      if (!gate_threads_started_ && gates_[gate]->closed.load(std::memory_order_relaxed) &&
          gates_[gate]->highest_limit.load(std::memory_order_relaxed) > thread_count_)
        _start_gate_threads();
    }
    if (!buffers.had()) throw FileSystemError(std::generic_category().message(ENOMEM), path);
    if (task.work == Work::edge_key) {
      _read_key(file, task, turn, buffers);
    } else {
      const auto read_start = std::chrono::system_clock::now();
      if (_read_whole(file, task, result.same_file, turn, buffers) && cache_ != nullptr && status)
        _keep_digest(file, task.position, *status, read_start, buffers);
    }
  } catch (const std::exception& error) {
    result.failed = true;
    result.error = error.what();
  } catch (...) {
    result.escaped = std::current_exception();
  }
}

bool CandidateHashing::_found_by_path(const Task& task, const std::filesystem::path& path, Result& result,
                                      Buffers& buffers) {
  std::optional<FileStatus> status;
  try {
    status = read_status(path);
  } catch (const FileSystemError&) {
    return false;  // opening it tells what is wrong
  }
  if (!buffers.lookup) buffers.lookup.emplace(*cache_);
  const auto found = buffers.lookup->find(*status);
  if (!found) return false;
  result.same_file = status->identity == candidates_.members[task.position].status.identity;
  digests_[task.position] = *found;
  return true;
}

void CandidateHashing::_read_key(PositionedFile& file, const Task& task, ReadGate::Turn& turn,
                                 Buffers& buffers) {
  turn.enter();
  edge_keys_[task.position] =
      read_edge_key(file, candidates_.members[task.position].status.size, buffers.blocks.get());
  turn.leave(2 * HASH_BLOCK_SIZE);
}

// The file read in pieces and hashed, its turn at the disk given back before each piece is hashed.
// A read that also gives the edge key reads the key first, so that the group may be decided
// while it goes on: once the key settles the file, the rest is not read.
bool CandidateHashing::_read_whole(PositionedFile& file, const Task& task, bool is_same_file,
                                   ReadGate::Turn& turn, Buffers& buffers) {
  if (task.with_key) {
    _read_key(file, task, turn, buffers);
    _publish_key(task.position, is_same_file);
  }
  unsigned char* const piece = buffers.piece.get();
  Sha256 sha256;
  for (std::uint64_t offset = 0;;) {
    if (_final(task.position)) return false;
    turn.enter();
    const std::size_t count = file.read_at(piece, READ_SIZE, offset);
    // The next piece is on its way while this one is hashed.
    if (count == READ_SIZE) file.will_need(offset + READ_SIZE, READ_SIZE);
    turn.leave(count);
    sha256.add(piece, count);
    bytes_read_.fetch_add(count, std::memory_order_relaxed);
    offset += count;
    if (count < READ_SIZE) break;
  }
  digests_[task.position] = sha256.finish();
  return true;
}

// The cache takes a digest only with the status after the reading, to see that nothing changed.
void CandidateHashing::_keep_digest(PositionedFile& file, std::size_t position, const FileStatus& before,
                                    std::chrono::system_clock::time_point read_start, Buffers& buffers) {
  try {
    if (!buffers.lookup) buffers.lookup.emplace(*cache_);
    buffers.lookup->keep(before, file.status(), digests_[position], read_start);
  } catch (const FileSystemError&) {
    // not kept: the file is hashed all the same
  }
}

// What a task found, brought into the shared state. Under the lock.
void CandidateHashing::_apply(const Task& task, Result& result) {
  const std::size_t position = task.position;
  if (result.same_file) flags_[position] |= same_file;
  // Settled by its edge key while it was read whole: what the rest of the read found is not needed.
  if (task.work == Work::digest && _final(position)) return;
  if (result.escaped) {
    escaped_[position] = result.escaped;
    _finish(position, failed);
  } else if (result.failed) {
    _fail(position, result.error);
  } else if (task.work == Work::open_only) {
    flags_[position] |= opened;
    if (_is_root(position))
      _settle_opened_root(position);
    else if (_final(first_of_file_[position]))
      _resolve_follower(position);
  } else {
    if (task.work == Work::edge_key) flags_[position] |= has_key;
    if (task.work == Work::digest) _finish(position, digested);
  }
  if (task.work != Work::open_only) _key_settled(position);
}

// The only file of its size, opened: one file as long as its path still leads to it, read otherwise.
void CandidateHashing::_settle_opened_root(std::size_t root) {
  if (flags_[root] & same_file) {
    _finish(root, one_file);
  } else {
    _push(root, Work::digest, _deadline_order(root));
    work_ready_.notify_one();
  }
}

// An edge key read ahead of a whole read, brought in at once.
void CandidateHashing::_publish_key(std::size_t position, bool is_same_file) {
  std::lock_guard lock(mutex_);
  if (is_same_file) flags_[position] |= same_file;
  flags_[position] |= has_key;
  _key_settled(position);
}

// One key less to wait for, whether it was read or its file failed. Under the lock.
void CandidateHashing::_key_settled(std::size_t position) {
  if (!(flags_[position] & awaits_key)) return;
  flags_[position] &= static_cast<std::uint8_t>(~awaits_key);
  Group& group = _group_of(position);
  if (--group.keys_left == 0) _resolve_edge_keys(group);
}

void CandidateHashing::_resolve_edge_keys(Group& group) {
  std::vector<std::size_t> keyed;
  for (std::size_t position = group.begin; position < group.end; ++position)
    if (_is_root(position) && flags_[position] & has_key) keyed.push_back(position);
  for_each_by_edge_key(keyed, edge_keys_, [&](std::size_t position, bool shared) {
    if (_final(position)) return;
    if (!shared)
      _settle_unique_key(position, group);
    else
      _need_digest(position, group);
  });
  work_ready_.notify_all();
}

// No other file of the group can share this one's content. Its paths are one group of their own:
// with a digest only when every digest is asked for, and only while its first path still leads
// to the file compared.
void CandidateHashing::_settle_unique_key(std::size_t position, Group& group) {
  if (next_of_file_[position] == NO_POSITION || !(flags_[position] & same_file)) {
    _finish(position, distinct);
  } else if (!every_digest_) {
    _finish(position, one_file);
  } else {
    _need_digest(position, group);
  }
}

// A root of an edge-keyed group to be read whole: now if admitted, else once it is; nothing when a
// whole read of it is queued or under way already.
void CandidateHashing::_need_digest(std::size_t position, const Group& group) {
  if (flags_[position] & whole_pushed) return;
  if (position < admitted_until_)
    _push(position, Work::digest, _deadline_order(group.begin));
  else
    flags_[position] |= needs_digest;
}

// A later path of a file, opened, once its first path is settled: it takes that path's digest
// (or joins it as one file) when both still lead to the file step 2 compared, and is read itself
// otherwise.
void CandidateHashing::_resolve_follower(std::size_t follower) {
  if ((flags_[follower] & resolved) || _final(follower)) return;
  flags_[follower] |= resolved;
  const std::size_t root = first_of_file_[follower];
  const std::uint32_t root_stage = stages_[root].load(std::memory_order_relaxed);
  if ((root_stage == digested || root_stage == one_file) && (flags_[root] & same_file) &&
      (flags_[follower] & same_file)) {
    shares_digest_[follower] = root_stage == digested;
    _finish(follower, root_stage == digested ? digested : one_file);
  } else {
    _push(follower, Work::digest, _deadline_order(follower));
    work_ready_.notify_one();
  }
}

void CandidateHashing::_finish(std::size_t position, Stage stage) {
  stages_[position].store(stage, std::memory_order_release);
  notify_all_waiters(stages_[position]);
  if (!_is_root(position)) return;
  for (std::uint32_t follower = next_of_file_[position]; follower != NO_POSITION;
       follower = next_of_file_[follower])
    if (flags_[follower] & opened) _resolve_follower(follower);
}

void CandidateHashing::_fail(std::size_t position, const std::string& error) {
  errors_[position] = "錯誤：無法計算雜湊值 " +
                      path_display_text(candidates_.files->path(candidates_.members[position].file)) + ": " +
                      error;
  _finish(position, failed);
}

void CandidateHashing::_work() {
  // Every file a task opens is closed by the same task. Not where the digest cache is looked in:
  // SQLite keeps what it knows of a database's descriptors for the whole process (one of the
  // shared index's, those of closed connections it closes later), and would use or close this
  // thread's numbers in another thread's table, where they stand for other files. Keeping
  // digests opens no connection here.
  if (!lookups_) keep_own_open_files();
  std::vector<Task> taken;
  std::vector<Result> results;
  Buffers buffers;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (std::size_t i = 0; i < taken.size(); ++i) _apply(taken[i], results[i]);
    taken.clear();
    work_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    _take(taken, TASKS_PER_TAKE);
    if (!tasks_.empty()) work_ready_.notify_one();
    lock.unlock();
    results.assign(taken.size(), Result{});
    for (std::size_t i = 0; i < taken.size(); ++i) _run(taken[i], results[i], buffers);
    lock.lock();
  }
}

// Without a thread of its own, the pool's work is done by the thread that waits.
void CandidateHashing::_work_here_until(std::size_t position) {
  std::vector<Task> taken;
  Result result;
  std::unique_lock lock(mutex_);
  if (!own_buffers_) own_buffers_ = std::make_unique<Buffers>();
  while (!_final(position)) {
    if (!_take(taken, 1)) throw std::logic_error("step 3 has no work left for a file it waits for");
    lock.unlock();
    result = Result{};
    _run(taken.front(), result, *own_buffers_);
    lock.lock();
    _apply(taken.front(), result);
    taken.clear();
  }
}

}  // namespace fenwyrd
