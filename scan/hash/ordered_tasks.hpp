#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <queue>
#include <vector>

namespace fenwyrd {

// The tasks waiting for a thread, the least (by operator>) first. Tasks added in one batch are
// sorted once and kept as a run; the few added one at a time go into a heap. Taking the least
// then compares the fronts of a few runs instead of sifting through a heap of thousands, which
// under the pool's lock had every take miss the cache lines that other cores had just changed.
template <class Task>
class OrderedTasks {
 public:
  bool empty() const { return heap_.empty() && runs_.empty(); }

  void push(const Task& task) { heap_.push(task); }

  // Adds the tasks of one batch at once, leaving the vector empty.
  void push_batch(std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    std::sort(tasks.begin(), tasks.end(), std::greater<Task>{});  // the least last, taken first
    runs_.push_back(std::move(tasks));
    tasks.clear();
  }

  const Task& top() const {
    const std::size_t run = _least_run();
    return run == FROM_HEAP ? heap_.top() : runs_[run].back();
  }

  void pop() {
    const std::size_t run = _least_run();
    if (run == FROM_HEAP) {
      heap_.pop();
      return;
    }
    runs_[run].pop_back();
    if (runs_[run].empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
  }

 private:
  static constexpr std::size_t FROM_HEAP = static_cast<std::size_t>(-1);

  // Where the least task is: the heap, or the run of that index. Not empty.
  std::size_t _least_run() const {
    std::size_t least = FROM_HEAP;
    for (std::size_t run = 0; run < runs_.size(); ++run) {
      const Task& front = runs_[run].back();
      if (least == FROM_HEAP ? heap_.empty() || heap_.top() > front : runs_[least].back() > front)
        least = run;
    }
    return least;
  }

  std::priority_queue<Task, std::vector<Task>, std::greater<Task>> heap_;
  std::vector<std::vector<Task>> runs_;
};

}  // namespace fenwyrd
