#include "scan/hash/digest_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/platform/owner_only.hpp"
#include "base/user_folders.hpp"

namespace fenwyrd {

namespace fs = std::filesystem;

namespace {

constexpr int SCHEMA_VERSION = 1;
// The writer waits this long for another run's transaction; its own are short.
constexpr int WRITER_WAIT_MS = 2000;
// A finding thread hands what it holds for writing over in batches of this many.
constexpr std::size_t HANDED_OVER = 4096;
// Beyond this many devices with rows, every file is looked up.
constexpr std::size_t DEVICES_TOLD_APART = 256;

// One row per file: a file rewritten in place replaces its own row. Without a row id, the key is
// the table's own order, which keeps a row near 100 bytes.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS digests ("
    " device INTEGER NOT NULL, file INTEGER NOT NULL, size INTEGER NOT NULL,"
    " modified_s INTEGER NOT NULL, modified_ns INTEGER NOT NULL, changed INTEGER NOT NULL,"
    " digest BLOB NOT NULL, seen INTEGER NOT NULL,"
    " PRIMARY KEY (device, file)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS facts (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;";

std::int64_t stored(std::uint64_t value) {
  std::int64_t result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

// Binds the key columns 1 to 6, as stored.
void bind_stored_key(sqlite3_stmt* statement, std::int64_t device, std::int64_t file, std::int64_t size,
                     std::int64_t modified_s, std::int64_t modified_ns, std::int64_t changed) {
  sqlite3_bind_int64(statement, 1, device);
  sqlite3_bind_int64(statement, 2, file);
  sqlite3_bind_int64(statement, 3, size);
  sqlite3_bind_int64(statement, 4, modified_s);
  sqlite3_bind_int64(statement, 5, modified_ns);
  sqlite3_bind_int64(statement, 6, changed);
}

// Binds the key columns 1 to 6 of a status.
void bind_key(sqlite3_stmt* statement, const FileStatus& status) {
  bind_stored_key(statement, stored(status.identity.device), stored(status.identity.file_id),
                  stored(status.size), status.modified_seconds, status.modified_nanoseconds,
                  stored(status.changed_stamp));
}

std::int64_t days_since_epoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::days>(time.time_since_epoch()).count();
}

std::string file_text(const fs::path& file) {
  const std::u8string text = file.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A statement prepared once and reset after each use.
class Statement {
 public:
  Statement(sqlite3* connection, const char* text) {
    code_ = sqlite3_prepare_v2(connection, text, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool prepared() const { return code_ == SQLITE_OK; }
  int code() const { return code_; }
  sqlite3_stmt* get() const { return statement_; }
  // Steps once and resets: SQLITE_DONE or SQLITE_ROW when it worked.
  int run() const {
    const int code = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    return code;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int code_;
};

int execute(sqlite3* connection, const char* text) {
  return sqlite3_exec(connection, text, nullptr, nullptr, nullptr);
}

// The connection's error in the system's words, for the log.
std::string error_text(sqlite3* connection, int code) {
  if (connection != nullptr && sqlite3_errcode(connection) == code) return sqlite3_errmsg(connection);
  return sqlite3_errstr(code);
}

struct Opened {
  sqlite3* connection = nullptr;
  int code = SQLITE_OK;
  std::string error;
};

// Opens the database for writing, in WAL mode and with its tables; its version checked, so that
// a file of another kind counts as damage.
Opened open_for_writing(const fs::path& file) {
  Opened opened;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  opened.code = sqlite3_open_v2(file_text(file).c_str(), &opened.connection, flags, nullptr);
  const auto failed = [&](int code) {
    opened.code = code;
    opened.error = error_text(opened.connection, code);
    sqlite3_close(opened.connection);
    opened.connection = nullptr;
    return opened;
  };
  if (opened.code != SQLITE_OK) return failed(opened.code);
  sqlite3_extended_result_codes(opened.connection, 1);
  sqlite3_busy_timeout(opened.connection, WRITER_WAIT_MS);
  int version = -1;
  const int read = sqlite3_exec(
      opened.connection, "PRAGMA user_version",
      [](void* into, int, char** values, char**) {
        *static_cast<int*>(into) = values[0] != nullptr ? std::atoi(values[0]) : -1;
        return 0;
      },
      &version, nullptr);
  if (read != SQLITE_OK) return failed(read);
  if (version != 0 && version != SCHEMA_VERSION) return failed(SQLITE_NOTADB);
  for (const char* text : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", SCHEMA})
    if (const int code = execute(opened.connection, text); code != SQLITE_OK) return failed(code);
  if (version == 0) {
    if (const int code = execute(opened.connection, "PRAGMA user_version=1"); code != SQLITE_OK)
      return failed(code);
  }
  return opened;
}

// A damaged database goes aside, in place of one put aside before, with its WAL and index.
void move_aside(const fs::path& file) {
  std::error_code error;
  fs::path aside = file;
  aside += ".damaged";
  fs::rename(file, aside, error);
  for (const char* extension : {"-wal", "-shm"}) {
    fs::path companion = file;
    companion += extension;
    fs::remove(companion, error);
  }
}

// The folder and the database readable by their owner only: the rows tell which files exist.
void keep_cache_to_owner(const fs::path& file) {
  keep_to_owner(file.parent_path());
  keep_to_owner(file);
}

// The devices the database has rows of, one seek each: nothing when it cannot tell (busy, or
// more than DEVICES_TOLD_APART of them).
std::optional<std::vector<std::int64_t>> devices_with_rows(sqlite3* connection) {
  Statement first(connection, "SELECT device FROM digests ORDER BY device LIMIT 1");
  Statement next(connection, "SELECT device FROM digests WHERE device > ?1 ORDER BY device LIMIT 1");
  if (!first.prepared() || !next.prepared()) return std::nullopt;
  std::vector<std::int64_t> devices;
  sqlite3_stmt* step = first.get();
  for (;;) {
    const int code = sqlite3_step(step);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW || devices.size() == DEVICES_TOLD_APART) return std::nullopt;
    devices.push_back(sqlite3_column_int64(step, 0));
    sqlite3_reset(step);
    step = next.get();
    sqlite3_bind_int64(step, 1, devices.back());
  }
  return devices;
}

}  // namespace

DigestCache::Entry DigestCache::_entry(const FileStatus& status, const Digest& digest, bool seen_only) {
  return {stored(status.identity.device),
          stored(status.identity.file_id),
          stored(status.size),
          status.modified_seconds,
          stored(status.changed_stamp),
          status.modified_nanoseconds,
          seen_only,
          digest};
}

fs::path default_digest_cache_file() { return program_cache_folder() / "digests.sqlite"; }

std::unique_ptr<DigestCache> DigestCache::open(const fs::path& file, std::string& damage,
                                               std::chrono::nanoseconds settle_time) {
  // Counting memory would take one lock across every thread's connection per allocation. Only
  // possible before the library's first use, and harmless to ask for later.
  static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)uncounted;
  damage.clear();
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return nullptr;
  Opened opened = open_for_writing(file);
  if (is_damage(opened.code)) {
    damage = opened.error;
    move_aside(file);
    opened = open_for_writing(file);
  }
  if (opened.connection == nullptr) return nullptr;
  keep_cache_to_owner(file);
  return std::unique_ptr<DigestCache>(new DigestCache(file, opened.connection, settle_time));
}

DigestCache::DigestCache(const fs::path& file, sqlite3* writer, std::chrono::nanoseconds settle_time)
    : file_(file),
      writer_(writer),
      settle_time_(settle_time),
      today_(days_since_epoch(std::chrono::system_clock::now())),
      devices_at_start_(devices_with_rows(writer)) {}

DigestCache::~DigestCache() {
  finish();
  sqlite3_close(writer_);
}

DigestCache::Lookup::~Lookup() {
  _hand_over();
  sqlite3_finalize(select_);
  if (reading_) execute(connection_, "COMMIT");
  sqlite3_close(connection_);
}

bool DigestCache::_may_hold(const FileStatus& status) const {
  if (!devices_at_start_) return true;
  return std::binary_search(devices_at_start_->begin(), devices_at_start_->end(),
                            stored(status.identity.device));
}

std::optional<Digest> DigestCache::Lookup::find(const FileStatus& status) {
  // Rows this run writes are not looked for: they stand for files it has read already.
  if (unusable_ || !cache_._may_hold(status)) return std::nullopt;
  if (connection_ == nullptr) {
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file_text(cache_.file_).c_str(), &connection_, flags, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(connection_,
                           "SELECT digest, seen FROM digests WHERE device = ?1 AND file = ?2 AND size = ?3"
                           " AND modified_s = ?4 AND modified_ns = ?5 AND changed = ?6",
                           -1, &select_, nullptr) != SQLITE_OK) {
      unusable_ = true;
      return std::nullopt;
    }
    // Not mapped: every finding thread's mapping of the whole table would count again in the
    // process's resident size. A lookup reads its leaf page; the pages above it stay in the
    // connection's own cache.
  }
  if (!reading_) reading_ = execute(connection_, "BEGIN") == SQLITE_OK;
  bind_key(select_, status);
  std::optional<Digest> found;
  std::int64_t seen = 0;
  // Busy or damaged, the file is read as without a cache.
  const int code = sqlite3_step(select_);
  if (code == SQLITE_ROW && sqlite3_column_bytes(select_, 0) == sizeof(Digest)) {
    found.emplace();
    std::memcpy(found->data(), sqlite3_column_blob(select_, 0), sizeof(Digest));
    seen = sqlite3_column_int64(select_, 1);
  }
  sqlite3_reset(select_);
  if (is_damage(code)) {
    cache_._damaged(code, connection_);
    unusable_ = true;
  }
  if (found) {
    cache_.found_.fetch_add(1, std::memory_order_relaxed);
    if (seen < cache_.today_) {
      held_.push_back(_entry(status, *found, true));
      if (held_.size() == HANDED_OVER) _hand_over();
    }
  }
  return found;
}

void DigestCache::Lookup::keep(const FileStatus& before, const FileStatus& after, const Digest& digest,
                               std::chrono::system_clock::time_point read_start) {
  if (!cache_._keepable(before, after, read_start)) return;
  held_.push_back(_entry(before, digest, false));
  if (held_.size() == HANDED_OVER) _hand_over();
}

void DigestCache::Lookup::_hand_over() {
  if (!held_.empty()) cache_._take(held_);
  held_.clear();
}

void DigestCache::_take(std::vector<Entry>& entries) {
  std::lock_guard lock(mutex_);
  if (finished_ || writes_refused_) return;
  queue_.insert(queue_.end(), entries.begin(), entries.end());
}

bool DigestCache::_keepable(const FileStatus& before, const FileStatus& after,
                            std::chrono::system_clock::time_point read_start) const {
  const bool unchanged = before.size == after.size && before.modified_seconds == after.modified_seconds &&
                         before.modified_nanoseconds == after.modified_nanoseconds &&
                         before.changed_stamp == after.changed_stamp && before.identity == after.identity;
  const auto changed = std::chrono::nanoseconds(static_cast<std::int64_t>(before.changed_stamp));
  const bool settled = changed + settle_time_ <= read_start.time_since_epoch();
  return unchanged && settled && before.changed_stamp != 0;
}

void DigestCache::keep(const FileStatus& before, const FileStatus& after, const Digest& digest,
                       std::chrono::system_clock::time_point read_start) {
  if (!_keepable(before, after, read_start)) return;
  std::lock_guard lock(mutex_);
  if (finished_ || writes_refused_) return;
  queue_.push_back(_entry(before, digest, false));
}

void DigestCache::expect(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Pages of the room not taken are never touched, so they cost no memory.
  if (!finished_) queue_.reserve(queue_.size() + count);
}

std::uint64_t DigestCache::found_count() const { return found_.load(std::memory_order_relaxed); }

void DigestCache::_damaged(int code, sqlite3* connection) {
  std::lock_guard lock(mutex_);
  writes_refused_ = true;
  if (damage_.empty()) damage_ = error_text(connection, code);
}

std::string DigestCache::finish() {
  std::vector<Entry> rest;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return {};
    finished_ = true;
    rest.swap(queue_);
    refused = writes_refused_;
  }
  if (!refused) _write(rest, true);
  if (damage_.empty()) return {};
  sqlite3_close(writer_);
  writer_ = nullptr;
  move_aside(file_);
  const Opened opened = open_for_writing(file_);
  sqlite3_close(opened.connection);
  keep_cache_to_owner(file_);
  return damage_;
}

// One transaction: the entries, and on the last of a run the entries not met for long dropped.
// False when it was not written; a full disk or a read-only database refuses all later ones too.
bool DigestCache::_write(std::vector<Entry>& entries, bool last) {
  if (entries.empty() && !last) return true;
  // In the table's own order, so that each of its pages is written once.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.device, a.file) < std::tie(b.device, b.file);
  });
  const auto refused = [&](int code) {
    execute(writer_, "ROLLBACK");
    if (is_damage(code)) _damaged(code, writer_);
    const int primary = code & 0xff;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) {
      std::lock_guard lock(mutex_);
      writes_refused_ = true;
    }
    return false;
  };
  if (const int code = execute(writer_, "BEGIN IMMEDIATE"); code != SQLITE_OK) return refused(code);
  Statement upsert(writer_, "INSERT OR REPLACE INTO digests VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  Statement touch(writer_,
                  "UPDATE digests SET seen = ?7 WHERE device = ?1 AND file = ?2 AND size = ?3"
                  " AND modified_s = ?4 AND modified_ns = ?5 AND changed = ?6");
  if (!upsert.prepared()) return refused(upsert.code());
  if (!touch.prepared()) return refused(touch.code());
  for (const Entry& entry : entries) {
    const Statement& statement = entry.seen_only ? touch : upsert;
    bind_stored_key(statement.get(), entry.device, entry.file, entry.size, entry.modified_s,
                    entry.modified_ns, entry.changed);
    if (entry.seen_only) {
      sqlite3_bind_int64(statement.get(), 7, today_);
    } else {
      sqlite3_bind_blob(statement.get(), 7, entry.digest.data(), static_cast<int>(entry.digest.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(statement.get(), 8, today_);
    }
    if (const int code = statement.run(); code != SQLITE_DONE) return refused(code);
  }
  if (last) {
    // Dropping entries needs a look at every one: once a day is enough.
    Statement purged(writer_, "SELECT value FROM facts WHERE name = 'purged'");
    if (!purged.prepared()) return refused(purged.code());
    const int step = sqlite3_step(purged.get());
    const bool due = step != SQLITE_ROW || sqlite3_column_int64(purged.get(), 0) < today_;
    sqlite3_reset(purged.get());
    if (due) {
      Statement drop(writer_, "DELETE FROM digests WHERE seen < ?1");
      Statement mark(writer_, "INSERT OR REPLACE INTO facts VALUES ('purged', ?1)");
      if (!drop.prepared()) return refused(drop.code());
      if (!mark.prepared()) return refused(mark.code());
      sqlite3_bind_int64(drop.get(), 1, today_ - DAYS_KEPT);
      sqlite3_bind_int64(mark.get(), 1, today_);
      if (const int code = drop.run(); code != SQLITE_DONE) return refused(code);
      if (const int code = mark.run(); code != SQLITE_DONE) return refused(code);
    }
  }
  if (const int code = execute(writer_, "COMMIT"); code != SQLITE_OK) return refused(code);
  return true;
}

std::optional<DigestCache::LinkedChange> DigestCache::linked_change(const FileStatus& compared,
                                                                    const FileStatus& linked) {
  if (compared.identity != linked.identity || compared.size != linked.size ||
      compared.modified_seconds != linked.modified_seconds ||
      compared.modified_nanoseconds != linked.modified_nanoseconds || compared.changed_stamp == 0 ||
      linked.changed_stamp <= compared.changed_stamp)
    return std::nullopt;
  return LinkedChange{
      stored(compared.identity.device), stored(compared.identity.file_id), stored(compared.size),
      compared.modified_seconds,        stored(compared.changed_stamp),    stored(linked.changed_stamp),
      compared.modified_nanoseconds};
}

void DigestCache::move_linked(std::vector<LinkedChange>& changes) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_ || writes_refused_ || writer_ == nullptr || changes.empty()) return;
  }
  // One file linked in turns with another kept file of its group: its last change time wins.
  std::sort(changes.begin(), changes.end(), [](const LinkedChange& a, const LinkedChange& b) {
    return std::tie(a.device, a.file, a.changed_after) < std::tie(b.device, b.file, b.changed_after);
  });
  if (execute(writer_, "BEGIN IMMEDIATE") != SQLITE_OK) return;
  Statement move(writer_,
                 "UPDATE digests SET changed = ?7 WHERE device = ?1 AND file = ?2 AND size = ?3"
                 " AND modified_s = ?4 AND modified_ns = ?5 AND changed = ?6");
  bool moved = move.prepared();
  for (std::size_t at = 0; moved && at < changes.size(); ++at) {
    const LinkedChange& change = changes[at];
    if (at + 1 < changes.size() && changes[at + 1].device == change.device &&
        changes[at + 1].file == change.file)
      continue;
    bind_stored_key(move.get(), change.device, change.file, change.size, change.modified_s,
                    change.modified_ns, change.changed_before);
    sqlite3_bind_int64(move.get(), 7, change.changed_after);
    moved = move.run() == SQLITE_DONE;
  }
  execute(writer_, moved ? "COMMIT" : "ROLLBACK");
}

namespace {

void log_damage(const std::string& damage, RunReporter& reporter) {
  if (!damage.empty()) reporter.log("摘要快取無法讀取，已重新建立: " + damage);
}

}  // namespace

std::unique_ptr<DigestCache> open_digest_cache(const fs::path& file, RunReporter& reporter) {
  if (file.empty()) return nullptr;
  std::string damage;
  auto cache = DigestCache::open(file, damage);
  log_damage(damage, reporter);
  return cache;
}

DigestCacheFinish::DigestCacheFinish(DigestCache& cache) : cache_(cache) {
  try {
    thread_ = std::thread([this] {
      // Told where the run waits, as an unexpected failure of the step would have been.
      try {
        damage_ = cache_.finish();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    damage_ = cache_.finish();
  }
}

DigestCacheFinish::~DigestCacheFinish() {
  if (thread_.joinable()) thread_.join();
}

void DigestCacheFinish::wait(RunReporter& reporter) {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  log_damage(std::exchange(damage_, {}), reporter);
}

}  // namespace fenwyrd
