#pragma once

// Step 3's scheduler, CandidateHashing: which candidate is read and hashed when, by which thread,
// and the candidate order its outcomes are handed back in.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scan/hash/digest_cache.hpp"
#include "scan/hash/digest_groups.hpp"
#include "scan/hash/edge_key.hpp"
#include "scan/hash/ordered_tasks.hpp"
#include "scan/hash/read_gate.hpp"
#include "scan/platform/content_hash.hpp"

namespace fenwyrd {

class PositionedFile;

// Reads and hashes the candidates of step 3 on a pool of threads, while one consumer takes the
// outcomes in candidate order. Work runs at most a bounded window of candidates ahead of the
// consumer.
// - Paths of one file (device and identity) are read once: the others only have their status
//   read, to see that they still lead to that file, and take its digest.
// - A file whose content no other file of its size can share (the only file of a size no other
//   group has, or one whose edge key is its own) is not read at all unless every digest is asked
//   for: its first path opened and the others' status read, to see that they still lead to it,
//   its paths are one group of their own.
// - In a group of several files larger than two blocks whose size no other group has, each file
//   is first compared by its first and last block; a file whose edge key no other file of the
//   group shares is never read whole. The group's first files are read whole meanwhile, their
//   keys first, so that its outcomes keep coming while the keys are read.
// - On a disk that says it pays for seeks, files not already in the memory cache are read by a
//   few threads at once, in order of their inode numbers within each stretch of the run; the rate
//   measured decides how many. Hashing never holds up the next read.
// - With a digest cache, a file to be read whole whose status the cache knows takes its digest
//   from there unread (its edge key is still read where its group needs it), and the digest of
//   each file read whole goes to the cache.
class CandidateHashing {
 public:
  // one_file: every path so far of the position's file leads to it, and no other file can share
  // its content; it has no digest.
  enum class Outcome { digest, one_file, distinct, failed };

  // Starts up to `threads` threads. When the system refuses some, those made do the work; with
  // none at all, the consumer's own thread does it while it waits.
  // With same_blocks_one_file, files of one group whose content lies in the very same blocks
  // (shared, stored_extents) count as paths of one file too: read once, or not at all.
  CandidateHashing(const CandidateGroups& candidates, unsigned threads, bool every_digest = false,
                   DigestCache* cache = nullptr, bool same_blocks_one_file = false);
  ~CandidateHashing();
  CandidateHashing(const CandidateHashing&) = delete;
  CandidateHashing& operator=(const CandidateHashing&) = delete;

  // Waits for the candidate at this position; raises again a failure that was no file's fault.
  Outcome wait_for(std::size_t position);
  // Valid once wait_for has returned Outcome::digest for the position.
  const Digest& digest(std::size_t position) const {
    return digests_[shares_digest_[position] ? first_of_file_[position] : position];
  }
  // The first position of the position's file within its group.
  std::size_t file_of(std::size_t position) const { return first_of_file_[position]; }
  // The log line of a failed candidate, as hashing it alone would have logged it.
  std::string error_line(std::size_t position);
  // The consumer is done with every position up to this one; work may move on.
  void release(std::size_t position);
  // Content read and hashed so far by every thread, ahead of the consumer too.
  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  std::size_t started_threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  enum Stage : std::uint32_t { pending, digested, distinct, failed, one_file };
  enum class Work : std::uint8_t { open_only, edge_key, digest };
  struct Task {
    std::uint64_t order;   // when the consumer needs it
    std::uint64_t within;  // on a seeking disk, the inode number: a stretch is read in disk order
    std::size_t position;
    Work work;
    bool with_key;         // a whole read that also gives the file's edge key
    std::uint64_t ticket;  // its turn at a seeking disk, handed out when taken
    bool operator>(const Task& other) const {
      if (order != other.order) return order > other.order;
      if (within != other.within) return within > other.within;
      return position > other.position;
    }
  };
  struct Result {
    bool same_file = false;  // the open file is the one step 2 compared
    bool failed = false;
    std::string error;
    std::exception_ptr escaped;
  };
  struct Group {
    std::size_t begin, end;
    bool uses_edge_keys;
    bool one_file_only;     // its paths all lead to one file, and no other group has its size
    std::size_t keys_left;  // roots whose edge key is still to come
  };
  struct Buffers;

  void _plan_groups();
  std::vector<FileIdentity> _file_keys() const;
  void _mark_devices();
  void _start_threads(unsigned threads);
  void _start_gate_threads();
  void _start_next_gate_thread();
  void _stop();

  void _admit();
  void _admit_until(std::size_t limit);
  void _push_edge_key_group(const Group& group);
  void _push(std::size_t position, Work work, std::uint64_t order, bool with_key = false);
  std::uint64_t _deadline_order(std::size_t position) const;
  Group& _group_of(std::size_t position);
  bool _take(std::vector<Task>& taken, std::size_t limit);
  void _run(const Task& task, Result& result, Buffers& buffers);
  // True when the cache held the digest of the path's status, which the task then takes.
  bool _found_by_path(const Task& task, const std::filesystem::path& path, Result& result, Buffers& buffers);
  void _read_key(PositionedFile& file, const Task& task, ReadGate::Turn& turn, Buffers& buffers);
  // False when the file was settled by its edge key before the end: no digest then.
  bool _read_whole(PositionedFile& file, const Task& task, bool is_same_file, ReadGate::Turn& turn,
                   Buffers& buffers);
  void _keep_digest(PositionedFile& file, std::size_t position, const FileStatus& before,
                    std::chrono::system_clock::time_point read_start, Buffers& buffers);
  void _apply(const Task& task, Result& result);
  void _settle_opened_root(std::size_t root);
  void _publish_key(std::size_t position, bool same_file);
  void _key_settled(std::size_t position);
  void _resolve_edge_keys(Group& group);
  void _settle_unique_key(std::size_t position, Group& group);
  void _need_digest(std::size_t position, const Group& group);
  void _resolve_follower(std::size_t follower);
  void _finish(std::size_t position, Stage stage);
  void _fail(std::size_t position, const std::string& error);
  void _work();
  void _work_here_until(std::size_t position);

  bool _is_root(std::size_t position) const { return first_of_file_[position] == position; }
  bool _final(std::size_t position) const {
    return stages_[position].load(std::memory_order_acquire) != pending;
  }

  const CandidateGroups& candidates_;
  const std::size_t count_;
  const bool every_digest_;
  DigestCache* const cache_;
  const bool same_blocks_one_file_;
  std::vector<Group> groups_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> stages_;
  std::vector<Digest> digests_;
  std::vector<EdgeKey> edge_keys_;
  // The first position of each path's file within its group, and the next path of that file.
  std::vector<std::uint32_t> first_of_file_, next_of_file_;
  std::vector<char> shares_digest_;  // a later path of a file, taking the first path's digest
  std::vector<std::uint8_t> flags_;  // per position, under the lock
  std::vector<std::uint8_t> gate_of_;
  std::vector<std::unique_ptr<ReadGate>> gates_;
  std::vector<std::uint64_t> bytes_before_;  // candidate bytes before each position
  std::atomic<std::uint64_t> bytes_read_{0};
  std::uint64_t stretch_bytes_ = 1;
  std::uint64_t thread_count_ = 1;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  OrderedTasks<Task> tasks_;
  std::vector<Task> admitted_tasks_;  // while admitting, the batch being gathered
  bool admitting_ = false;
  std::size_t admitted_until_ = 0, admit_group_ = 0, released_ = 0;
  std::size_t admit_from_ = 0;  // the consumer's: the first release that admits more
  bool stopping_ = false;
  std::unordered_map<std::size_t, std::string> errors_;
  std::unordered_map<std::size_t, std::exception_ptr> escaped_;
  std::vector<std::thread> threads_;  // added to under the lock, and only until stopping
  bool pool_started_ = false;         // set once the constructor's threads are started
  std::atomic<bool> gate_threads_started_{false};
  std::size_t threads_starting_ = 0;  // starts under way, which stopping waits for
  std::size_t gate_threads_left_ = 0;
  std::condition_variable threads_started_;
  std::unique_ptr<Buffers> own_buffers_;  // the consumer's, when no thread could be started
};

}  // namespace fenwyrd
