#pragma once

// The digest cache: SHA-256 digests of files read by earlier runs, kept in one SQLite database
// per user and found again by what the system says cannot change without the file being
// rewritten (device, file identity, size, modification and change time). Never by path.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/run_reporter.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace fenwyrd {

// The database's place in the user's cache folder.
std::filesystem::path default_digest_cache_file();

class DigestCache {
 public:
  // A file changed within this long before it was read may change again within the same tick of
  // the file system's clock, keeping its times: its digest is not kept.
  static constexpr std::chrono::seconds SETTLE_TIME{2};
  // Entries of files no run has met for this long are dropped.
  static constexpr int DAYS_KEPT = 90;

  // Opens the database, creating it and its folder (both for their owner only) when missing.
  // Nothing when it cannot be opened or made (a read-only folder, a full disk). A database that
  // cannot be read is moved aside and made anew, and damage tells the system's words for it.
  static std::unique_ptr<DigestCache> open(const std::filesystem::path& file, std::string& damage,
                                           std::chrono::nanoseconds settle_time = SETTLE_TIME);
  // Writes what is still to be written.
  ~DigestCache();
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

 private:
  // A row to write: the key columns of the status alone, so that a million of them take 80 MB.
  struct Entry {
    std::int64_t device, file, size, modified_s, changed;
    std::uint32_t modified_ns;
    bool seen_only;  // found with an older day: only its day is moved
    Digest digest;
  };

 public:
  // One thread's own connection for finding digests: opened on first use. A database busy or
  // damaged finds nothing; a device the database held no row of when it was opened is not
  // looked up at all.
  class Lookup {
   public:
    explicit Lookup(DigestCache& cache) : cache_(cache) {}
    ~Lookup();
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    // The digest of the file of this status, when a run read it with this very status.
    std::optional<Digest> find(const FileStatus& status);
    // As DigestCache::keep, held here and handed over in batches: the threads that read do not
    // take one lock per file.
    void keep(const FileStatus& before, const FileStatus& after, const Digest& digest,
              std::chrono::system_clock::time_point read_start);

   private:
    void _hand_over();

    DigestCache& cache_;
    std::vector<Entry> held_;
    sqlite3* connection_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    bool unusable_ = false;
    // One read transaction for the connection's life: each new one would lock the file again,
    // and the run writes nothing before step 3 ends.
    bool reading_ = false;
  };

  // The digest of a file read whole with the status before and after its reading (both from
  // its open handle), reading begun at read_start. Kept only when the file did not change
  // meanwhile and had settled before. Held until finish: whoever calls never waits on the
  // database, and finding never meets a page this run wrote.
  void keep(const FileStatus& before, const FileStatus& after, const Digest& digest,
            std::chrono::system_clock::time_point read_start);

  // Writes every digest held, in the order of their keys, then drops the entries not met for DAYS_KEPT days,
  // in one transaction; a transaction that fails (a busy database, a full disk) leaves the database as it
  // was. Called at the end of step 3; keep and find do nothing afterwards. When the run found the database
  // damaged, it is moved aside and made anew instead, and the system's words for the damage are returned.
  std::string finish();

  // Room for this many digests at once, so that holding them never copies those held.
  void expect(std::size_t count);

  // A kept file's key as it was compared, and the change time the run's last link to it gave.
  struct LinkedChange {
    std::int64_t device, file, size, modified_s, changed_before, changed_after;
    std::uint32_t modified_ns;
  };
  // Nothing unless only the change time moved between the two statuses of one file, as a link
  // moves it; a rewrite moves the modification time too.
  static std::optional<LinkedChange> linked_change(const FileStatus& compared, const FileStatus& linked);
  // After finish: each kept file's row, where it still has the key it was compared by, takes
  // the change time of the run's last link to it, so that the next run need not read it again.
  // Only a row that the settling rule let in is moved, and a file rewritten since keeps no key
  // it was compared by. One transaction; a busy or refused database is left as it is.
  void move_linked(std::vector<LinkedChange>& changes);

  // Found by Lookup::find since opening: the files whose reading the cache stood for.
  std::uint64_t found_count() const;

 private:
  static Entry _entry(const FileStatus& status, const Digest& digest, bool seen_only);
  bool _keepable(const FileStatus& before, const FileStatus& after,
                 std::chrono::system_clock::time_point read_start) const;
  void _take(std::vector<Entry>& entries);

  DigestCache(const std::filesystem::path& file, sqlite3* writer, std::chrono::nanoseconds settle_time);
  bool _may_hold(const FileStatus& status) const;
  bool _write(std::vector<Entry>& entries, bool last);
  void _damaged(int code, sqlite3* connection);

  const std::filesystem::path file_;
  sqlite3* writer_;
  const std::chrono::nanoseconds settle_time_;
  const std::int64_t today_;
  // The devices with rows when the database was opened, sorted; nothing when it held too many to
  // tell them apart cheaply. Never changed afterwards, so finding reads it without a lock.
  std::optional<std::vector<std::int64_t>> devices_at_start_;
  std::atomic<std::uint64_t> found_{0};

  mutable std::mutex mutex_;
  std::vector<Entry> queue_;
  bool finished_ = false;
  bool writes_refused_ = false;  // the disk is full or the database read-only: left as it is
  std::string damage_;           // the first damage met, in the system's words
};

// The run's cache, nothing when it has none or it cannot be used; a damaged one said in the log.
std::unique_ptr<DigestCache> open_digest_cache(const std::filesystem::path& file, RunReporter& reporter);
// The end of the cache's part in a run: its last writes, on a thread of their own so that step 4
// does not wait for them, and damage found meanwhile said once the run waits for them.
class DigestCacheFinish {
 public:
  // Without a thread, the writes are made at once.
  explicit DigestCacheFinish(DigestCache& cache);
  // Waits for the writes.
  ~DigestCacheFinish();
  DigestCacheFinish(const DigestCacheFinish&) = delete;
  DigestCacheFinish& operator=(const DigestCacheFinish&) = delete;

  // Waits for the writes and says damage found; what they failed with is thrown here.
  void wait(RunReporter& reporter);

 private:
  DigestCache& cache_;
  std::thread thread_;
  std::string damage_;
  std::exception_ptr failure_;
};

}  // namespace fenwyrd
