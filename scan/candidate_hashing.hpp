#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scan/content_hash.hpp"
#include "scan/edge_key.hpp"
#include "scan/run_steps.hpp"

namespace fenwyrd {

// Reads and hashes the candidates of step 3 on a pool of threads, while one consumer takes the
// outcomes in candidate order. Work runs at most a bounded window of candidates ahead of the
// consumer. In a group of files larger than two blocks whose size no other group has, each file's
// first and last block are compared first, and a file whose edge key no other file of the group
// shares is never read whole: it cannot be anyone's duplicate. On a disk that pays for seeks,
// files not already in the memory cache are read one at a time, in order of their inode numbers.
class CandidateHashing {
 public:
  enum class Outcome { digest, distinct, failed };

  CandidateHashing(const CandidateGroups& candidates, unsigned threads);
  ~CandidateHashing();
  CandidateHashing(const CandidateHashing&) = delete;
  CandidateHashing& operator=(const CandidateHashing&) = delete;

  // Waits for the candidate at this position; raises again a failure that was no file's fault.
  Outcome wait_for(std::size_t position);
  // Valid once wait_for has returned Outcome::digest for the position.
  const Digest& digest(std::size_t position) const { return digests_[position]; }
  // The log line of a failed candidate, as hashing it alone would have logged it.
  std::string error_line(std::size_t position);
  // The consumer is done with every position up to this one; work may move on.
  void release(std::size_t position);

 private:
  enum Stage : std::uint32_t { pending, shared_edge_key, digested, distinct, failed };
  struct Task {
    std::uint64_t order;
    std::size_t position;
    bool edge;
    bool operator>(const Task& other) const {
      return order != other.order ? order > other.order : position > other.position;
    }
  };
  using TaskHeap = std::priority_queue<Task, std::vector<Task>, std::greater<Task>>;
  struct Group {
    std::size_t begin, end;
    bool uses_edge_keys;
    std::size_t edge_keys_left;
  };
  struct Spindle;

  void _stop();
  void _admit();
  void _push_digest_task(std::size_t position, std::size_t due_as);
  std::uint64_t _deadline_order(std::size_t position) const;
  Group& _group_of(std::size_t position);
  void _resolve_edge_keys(Group& group);
  void _finish(std::size_t position, Stage stage);
  void _fail(std::size_t position, const std::string& error);
  void _run(const Task& task);
  void _work();

  const CandidateGroups& candidates_;
  const std::size_t count_;
  std::vector<Group> groups_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> stages_;
  std::vector<Digest> digests_;
  std::vector<EdgeKey> edge_keys_;
  std::vector<char> on_spindle_;             // per position
  std::vector<std::uint64_t> bytes_before_;  // candidate bytes before each position
  std::uint64_t thread_count_ = 1;
  std::unique_ptr<Spindle> spindle_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  TaskHeap ordinary_tasks_, spindle_tasks_;  // by when the consumer needs them; by inode number
  std::size_t admitted_until_ = 0, admit_group_ = 0, released_ = 0;
  bool stopping_ = false;
  std::unordered_map<std::size_t, std::string> errors_;
  std::unordered_map<std::size_t, std::exception_ptr> escaped_;
  std::vector<std::thread> threads_;
};

}  // namespace fenwyrd
