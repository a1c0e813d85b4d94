#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fenwyrd {

// Freeing a replaced duplicate's content can cost far more than the replacement itself (ext4
// mounted with discard trims the freed blocks before the rename returns). A duplicate opened
// before it is replaced stays alive after the rename until closed, and these threads close them,
// several at once, off the replacing thread. Nothing changes on disk for the user: the name is
// replaced as before, only the freeing of the old content happens a moment later.
class DeferredRelease {
 public:
  // While step 3 still reads, a few closing threads share the disk with it; after it, trims are
  // all the disk has to do, and more of them in flight at once free the content sooner.
  enum class Pace { beside_reading, alone };
  explicit DeferredRelease(Pace pace);
  // Waits until every held file is closed.
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Opens the file the path names now, to be released after its name is replaced. A handle of
  // -1 when it cannot be held (the content is then freed by the rename itself, as without this).
  std::intptr_t hold(const std::filesystem::path& path);
  // Closes the held file on one of the threads.
  void release(std::intptr_t handle);

 private:
  void _close_held();

  std::mutex mutex_;
  std::condition_variable to_close_added_, room_made_;
  std::deque<std::intptr_t> to_close_;
  std::size_t held_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenwyrd
