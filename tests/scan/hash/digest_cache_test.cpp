#include <sqlite3.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "scan/hash/digest_cache.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/run_steps.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/bytes_read.hpp"
#include "tests/support/hooked_reporter.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Below two blocks, so that files are read whole and never compared by their edge keys first.
constexpr std::size_t SIZE = 120'000;
const std::string CACHE_LINE = "摘要快取無法讀取，已重新建立: ";

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

ScanOptions options_for(const fs::path& folder, const fs::path& cache) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = all_extensions();
  options.show_dup_d = true;
  options.show_hash_p = true;
  options.digest_cache = cache;
  return options;
}

struct HashingRun {
  DigestGroups groups;
  testing::RecordingReporter reporter;
  std::uint64_t found = 0;
  std::uint64_t bytes_read = 0;
};

// Steps 1 to 3 over the tree, with the cache when a file is given; a cache that trusts a file the
// moment it is read, since these trees are made a moment before.
std::unique_ptr<HashingRun> hash_tree(const fs::path& tree, const fs::path& cache_file) {
  auto run = std::make_unique<HashingRun>();
  std::unique_ptr<DigestCache> cache;
  if (!cache_file.empty()) {
    std::string damage;
    cache = DigestCache::open(cache_file, damage, std::chrono::nanoseconds(0));
    EXPECT_NE(cache, nullptr);
    EXPECT_EQ(damage, "");
  }
  const FileList files = collect_file_list(tree, all_extensions());
  const CandidateGroups candidates = size_groups(files, false, run->reporter);
#ifdef __linux__
  const std::uint64_t before = testing::bytes_read_by_this_process();
#endif
  run->groups = digest_groups(candidates, true, run->reporter, 4, false, nullptr, cache.get());
#ifdef __linux__
  run->bytes_read = testing::bytes_read_by_this_process() - before;
#endif
  if (cache) {
    EXPECT_EQ(cache->finish(), "");
    run->found = cache->found_count();
  }
  return run;
}

void expect_same_groups(const DigestGroups& got, const DigestGroups& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].digest, expected[i].digest);
    ASSERT_EQ(got[i].files.size(), expected[i].files.size());
    for (std::size_t j = 0; j < got[i].files.size(); ++j)
      EXPECT_EQ(got[i].files[j].path, expected[i].files[j].path);
  }
}

// Rewrites a file's content in place and gives it back its modification time (touch -d), until
// its change time shows the rewrite: within one tick of the clock it may not yet.
void rewrite_keeping_time(const fs::path& file, const std::string& content) {
  const FileStatus before = read_status(file);
  const auto time = fs::last_write_time(file);
  do {
    std::ofstream(file, std::ios::binary | std::ios::in) << content;
    fs::last_write_time(file, time);
  } while (read_status(file).changed_stamp == before.changed_stamp);
}

// Puts another file of the same size and time in its place under the same name.
void replace_keeping_time(const fs::path& file, const std::string& content) {
  const auto time = fs::last_write_time(file);
  fs::path other = file;
  other += ".new";
  std::ofstream(other, std::ios::binary) << content;
  fs::last_write_time(other, time);
  fs::rename(other, file);
}

TEST(DigestCache, ASecondRunReadsOnlyTheFilesWhoseStatusMoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> change;  // nothing: left as it is
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr},
      {"rewritten_old_time", rewrite_keeping_time},
      {"replaced_same_size_and_time", replace_keeping_time},
  };
  testing::TempFolder tree, cache_folder;
  const fs::path cache = cache_folder.path() / "fenwyrd" / "digests.sqlite";
  // Each case a pair of copies of a size of its own, so both are read whole.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string content = testing::seeded_content(SIZE + i, static_cast<std::uint32_t>(i));
    tree.write(std::string(cases[i].name) + "/one.jpg", content);
    tree.write(std::string(cases[i].name) + "/two.jpg", content);
  }
  const auto first = hash_tree(tree.path(), cache);
  EXPECT_EQ(first->found, 0u);
  ASSERT_EQ(first->groups.size(), cases.size());

  std::uint64_t changed_bytes = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].change) continue;
    // Same size, other content: taking the old digest would make it a copy of two.jpg.
    cases[i].change(tree.path() / cases[i].name / "one.jpg",
                    testing::seeded_content(SIZE + i, static_cast<std::uint32_t>(100 + i)));
    changed_bytes += SIZE + i;
  }
  const auto without_cache = hash_tree(tree.path(), {});
  const auto second = hash_tree(tree.path(), cache);
  // The unchanged pair and the changed files' partners came from the cache; the log and the
  // progress are those of reading them.
  EXPECT_EQ(second->found, 2 * cases.size() - 2);
  EXPECT_EQ(second->reporter.lines, without_cache->reporter.lines);
  EXPECT_EQ(second->reporter.progress, without_cache->reporter.progress);
  EXPECT_EQ(second->reporter.progress_lines, without_cache->reporter.progress_lines);
  expect_same_groups(second->groups, without_cache->groups);
  EXPECT_EQ(second->groups.size(), 1u);  // only the unchanged pair is still a pair
#ifdef __linux__
  // The changed files, and a few pages of the database.
  EXPECT_GE(second->bytes_read, changed_bytes);
  EXPECT_LT(second->bytes_read, changed_bytes + SIZE / 2);
  EXPECT_GE(first->bytes_read, 2 * changed_bytes + 2 * SIZE);
#endif
  // A third run finds the changed files' new digests.
  EXPECT_EQ(hash_tree(tree.path(), cache)->found, 2 * cases.size());
}

// In a group decided by edge keys, a file the cache knows still has its key read, so the group
// splits as without the cache; nothing else of it is read.
TEST(DigestCache, FilesComparedByTheirEdgeKeysTakeTheirDigestsFromTheCache) {
  testing::TempFolder tree, cache_folder;
  const fs::path cache = cache_folder.path() / "digests.sqlite";
  constexpr std::size_t BIG = 6 * HASH_BLOCK_SIZE + 5;
  const std::string content = testing::seeded_content(BIG, 7);
  const auto flipped = [&](std::size_t at) {
    std::string other = content;
    other[at] = static_cast<char>(other[at] ^ 0x5a);
    return other;
  };
  for (const char* name : {"copy1.mp4", "copy2.mp4", "copy3.mp4"}) tree.write(name, content);
  tree.write("first.mp4", flipped(0));
  tree.write("last.mp4", flipped(BIG - 1));
  tree.write("middle1.mp4", flipped(BIG / 2));
  tree.write("middle2.mp4", flipped(BIG / 2));
  const auto first = hash_tree(tree.path(), cache);
  ASSERT_EQ(first->groups.size(), 2u);
  const auto without_cache = hash_tree(tree.path(), {});
  const auto second = hash_tree(tree.path(), cache);
  EXPECT_EQ(second->reporter.lines, without_cache->reporter.lines);
  EXPECT_EQ(second->reporter.progress, without_cache->reporter.progress);
  expect_same_groups(second->groups, without_cache->groups);
  // The five files whose keys are shared were read whole once and are found now; a file read
  // whole while the keys decided (the group's first) may have been kept too.
  EXPECT_GE(second->found, 5u);
#ifdef __linux__
  // The keys, and at most that first file, read whole again as without the cache when the first
  // run stopped reading it once the keys set it apart.
  constexpr std::size_t FILES = 7;
  EXPECT_GE(second->bytes_read, FILES * 2 * HASH_BLOCK_SIZE);
  EXPECT_LT(second->bytes_read, FILES * 2 * HASH_BLOCK_SIZE + BIG + HASH_BLOCK_SIZE);
  EXPECT_GE(first->bytes_read, 5 * BIG);
#endif
}

// A file changed within the moment before its reading could change again without its times
// moving: its digest is not kept, and a later run reads it again. The moment is an hour here, so
// that however slowly the machine goes the files are read within it.
TEST(DigestCache, AFileChangedJustBeforeItsReadingIsNotKept) {
  testing::TempFolder tree, cache_folder;
  const fs::path cache = cache_folder.path() / "digests.sqlite";
  const std::string content = testing::seeded_content(SIZE, 1);
  tree.write("a.jpg", content);
  tree.write("b.jpg", content);
  for (int run = 0; run < 2; ++run) {
    std::string damage;
    auto opened = DigestCache::open(cache, damage, std::chrono::hours(1));
    ASSERT_NE(opened, nullptr);
    testing::RecordingReporter reporter;
    const FileList files = collect_file_list(tree.path(), all_extensions());
    const CandidateGroups candidates = size_groups(files, false, reporter);
    const DigestGroups groups = digest_groups(candidates, false, reporter, 2, false, nullptr, opened.get());
    EXPECT_EQ(opened->finish(), "");
    EXPECT_EQ(opened->found_count(), 0u);
    EXPECT_EQ(groups.size(), 1u);
  }
}

// Finding looks at what the database held when it was opened: rows of a device it held none of
// then, written since by another run, are not looked for; a cache opened after them finds them.
TEST(DigestCache, ADeviceWithoutRowsWhenOpenedIsNotLookedUp) {
  testing::TempFolder tree, cache_folder;
  const fs::path cache = cache_folder.path() / "digests.sqlite";
  const std::string content = testing::seeded_content(SIZE, 3);
  tree.write("a.jpg", content);
  tree.write("b.jpg", content);
  std::string damage;
  auto opened_before = DigestCache::open(cache, damage, std::chrono::nanoseconds(0));
  ASSERT_NE(opened_before, nullptr);
  EXPECT_EQ(hash_tree(tree.path(), cache)->found, 0u);
  auto opened_after = DigestCache::open(cache, damage, std::chrono::nanoseconds(0));
  ASSERT_NE(opened_after, nullptr);
  const FileStatus status = read_status(tree.path() / "a.jpg");
  DigestCache::Lookup before(*opened_before), after(*opened_after);
  EXPECT_FALSE(before.find(status));
  const auto found = after.find(status);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, hash_tree(tree.path(), "")->groups.at(0).digest);
  EXPECT_EQ(opened_before->found_count(), 0u);
  EXPECT_EQ(opened_after->found_count(), 1u);
}

// A run's log without its times, and its progress calls.
struct TreeRun {
  Lines lines;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::uint64_t bytes_read = 0;
};

TreeRun run_over(const fs::path& tree, const fs::path& cache, bool preview) {
  auto options = options_for(tree, cache);
  options.preview = preview;
  testing::RecordingReporter reporter;
#ifdef __linux__
  const std::uint64_t before = testing::bytes_read_by_this_process();
#endif
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  TreeRun run{reporter.lines_without_times(), reporter.progress, 0};
#ifdef __linux__
  run.bytes_read = testing::bytes_read_by_this_process() - before;
#endif
  return run;
}

// Copies in a few sizes, and files of those sizes that copy nothing.
std::vector<fs::path> build_tree(const testing::TempFolder& tree, int files, std::size_t size) {
  std::vector<fs::path> relative;
  for (int i = 0; i < files; ++i) {
    relative.push_back(fs::path("f" + std::to_string(i % 9)) / (std::to_string(i) + ".jpg"));
    const auto seed = static_cast<std::uint32_t>(i % 4 == 3 ? 1000 + i : i % 5);
    tree.write(relative.back(), testing::seeded_content(size + static_cast<std::size_t>(i % 7), seed));
  }
  return relative;
}

// Another tree's log, as this tree's would read.
Lines as_of(Lines lines, const fs::path& from, const fs::path& to) {
  const auto replace_all = [](std::string& line, const std::string& what, const std::string& with) {
    for (std::size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + with.size()))
      line.replace(at, what.size(), with);
  };
  for (auto& line : lines) {
    replace_all(line, from.string(), to.string());
    replace_all(line, from.filename().string(), to.filename().string());
  }
  return lines;
}

// For each name, the first of the names that lead to its file.
std::vector<std::size_t> linked_names(const fs::path& tree, const std::vector<fs::path>& relative) {
  std::vector<FileIdentity> identities;
  std::vector<std::size_t> first;
  for (const auto& name : relative) {
    identities.push_back(read_status(tree / name).identity);
    first.push_back(static_cast<std::size_t>(
        std::find(identities.begin(), identities.end(), identities.back()) - identities.begin()));
  }
  return first;
}

// The cache trusts no file whose change time is within SETTLE_TIME of its reading.
void wait_until_settled() {
  std::this_thread::sleep_for(DigestCache::SETTLE_TIME + std::chrono::milliseconds(100));
}

TEST(DigestCacheRuns, APreviewFillsTheCacheAndTheRunThatFollowsReadsNothingAndLinksAsWithout) {
  testing::TempFolder tree, twin, home;
  const fs::path cache = home.path() / "cache" / "digests.sqlite";
  constexpr std::size_t FILE_SIZE = 40'000;
  const auto relative = build_tree(tree, 90, FILE_SIZE);
  build_tree(twin, 90, FILE_SIZE);
  wait_until_settled();
  const TreeRun twin_preview = run_over(twin.path(), {}, true);
  const TreeRun twin_run = run_over(twin.path(), {}, false);

  const TreeRun preview = run_over(tree.path(), cache, true);
  EXPECT_EQ(preview.lines, as_of(twin_preview.lines, twin.path(), tree.path()));
  EXPECT_EQ(preview.progress, twin_preview.progress);
  const TreeRun run = run_over(tree.path(), cache, false);
  EXPECT_EQ(run.lines, as_of(twin_run.lines, twin.path(), tree.path()));
  EXPECT_EQ(run.progress, twin_run.progress);
#ifdef __linux__
  // Every candidate came from the cache: what is left is the folders, history and database.
  EXPECT_GE(preview.bytes_read, 60 * FILE_SIZE);
  EXPECT_LT(run.bytes_read, 10 * FILE_SIZE);
#endif
  // The same names share one file as in the tree linked without a cache.
  EXPECT_EQ(linked_names(tree.path(), relative), linked_names(twin.path(), relative));
  for (const auto& name : relative)
    EXPECT_EQ(testing::read_file(tree.path() / name), testing::read_file(twin.path() / name)) << name;
  if (!testing::running_on_windows()) {
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(cache.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// Linking moves the kept files' change times; their rows move with them, so the run after a real
// run reads none of them again. A kept file rewritten since, its modification time put back, is
// read again and linked by its new content.
TEST(DigestCacheRuns, ARunAfterARealRunReadsNoKeptFileAgainButOneRewrittenSince) {
  testing::TempFolder tree, home;
  const fs::path cache = home.path() / "cache" / "digests.sqlite";
  constexpr std::size_t FILE_SIZE = 40'000;
  const auto relative = build_tree(tree, 90, FILE_SIZE);
  wait_until_settled();
  run_over(tree.path(), cache, false);
  const auto linked = linked_names(tree.path(), relative);
  const TreeRun preview = run_over(tree.path(), cache, true);
#ifdef __linux__
  // Nearly every kept file shares its size with a file of other content: read again, they were
  // a third of the tree.
  EXPECT_LT(preview.bytes_read, 10 * FILE_SIZE);
#endif
  EXPECT_EQ(linked_names(tree.path(), relative), linked);

  // Names 10, 45 and 80 are one kept file by now; name 3 has its size and content of its own.
  const fs::path kept = tree.path() / relative[10], other = tree.path() / relative[3];
  ASSERT_EQ(read_status(kept).identity, read_status(tree.path() / relative[80]).identity);
  ASSERT_NE(read_status(kept).identity, read_status(other).identity);
  const auto modified = fs::last_write_time(kept);
  tree.write(relative[10], testing::read_file(other));
  fs::last_write_time(kept, modified);
  run_over(tree.path(), cache, false);
  EXPECT_EQ(read_status(kept).identity, read_status(other).identity);
  EXPECT_EQ(read_status(tree.path() / relative[45]).identity, read_status(other).identity);
  EXPECT_EQ(testing::read_file(tree.path() / relative[80]), testing::read_file(other));
}

// Garbage in place of the database, or a database whose pages were overwritten past its header:
// one line, the run as without a cache, the file moved aside, and the next run finds it sound.
TEST(DigestCacheRuns, ADamagedDatabaseIsMovedAsideWithOneLineAndMadeAnew) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"not_a_database",
       [](const fs::path& file) { std::ofstream(file, std::ios::binary) << std::string(9000, 'x'); }},
      {"pages_overwritten",
       [](const fs::path& file) {
         const auto size = fs::file_size(file);
         ASSERT_GT(size, 3 * 4096u);
         std::ofstream(file, std::ios::binary | std::ios::in).seekp(2 * 4096)
             << std::string(size - 2 * 4096, 'x');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tree, home;
    const fs::path cache = home.path() / "digests.sqlite";
    build_tree(tree, 300, 2000);
    const TreeRun expected = run_over(tree.path(), {}, true);
    hash_tree(tree.path(), cache);
    c.damage(cache);
    const std::string damaged = testing::read_file(cache);

    const TreeRun after_damage = run_over(tree.path(), cache, true);
    Lines without_line;
    int cache_lines = 0;
    for (const auto& line : after_damage.lines) {
      if (line.starts_with(CACHE_LINE) && line.size() > CACHE_LINE.size())
        ++cache_lines;
      else
        without_line.push_back(line);
    }
    EXPECT_EQ(cache_lines, 1);
    EXPECT_EQ(without_line, expected.lines);
    EXPECT_EQ(after_damage.progress, expected.progress);
    EXPECT_TRUE(testing::read_file(fs::path(cache.string() + ".damaged")) == damaged);
    EXPECT_EQ(run_over(tree.path(), cache, true).lines, expected.lines);
  }
}

// Two previews at once over trees of their own, each with more digests than one transaction
// holds: both end in order with the log they have without the cache.
TEST(DigestCacheRuns, TwoRunsAtOnceOverOneCacheBothKeepTheirLog) {
  testing::TempFolder first_tree, second_tree, home;
  const fs::path cache = home.path() / "digests.sqlite";
  build_tree(first_tree, 2500, 300);
  build_tree(second_tree, 2500, 301);
  const TreeRun first_expected = run_over(first_tree.path(), {}, true);
  const TreeRun second_expected = run_over(second_tree.path(), {}, true);
  for (int round = 0; round < 2; ++round) {
    TreeRun first, second;
    std::thread other([&] { second = run_over(second_tree.path(), cache, true); });
    first = run_over(first_tree.path(), cache, true);
    other.join();
    EXPECT_EQ(first.lines, first_expected.lines);
    EXPECT_EQ(first.progress, first_expected.progress);
    EXPECT_EQ(second.lines, second_expected.lines);
    EXPECT_EQ(second.progress, second_expected.progress);
  }
}

#ifdef __linux__
// Files the run's other threads hold open while the cache's connections close: each stays open
// and names the file it named. A connection whose descriptors were a reading thread's own would
// close these numbers in the shared table instead.
TEST(DigestCacheRuns, OtherFilesOpenDuringTheRunStayOpen) {
  testing::TempFolder tree, home;
  const fs::path cache = home.path() / "digests.sqlite";
  build_tree(tree, 300, 2000);
  hash_tree(tree.path(), cache);
  std::vector<int> held;
  testing::HookedReporter reporter;
  // Step 3's connections are closed by then; the database's own is closed after step 4.
  reporter.hooks[std::string(REPLACE_DUPLICATES_STEP.header_line)] = [&held] {
    for (int i = 0; i < 64; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  };
  auto options = options_for(tree.path(), cache);
  options.preview = true;
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  struct stat null_status {};
  ASSERT_EQ(::stat("/dev/null", &null_status), 0);
  ASSERT_EQ(held.size(), 64u);
  for (const int descriptor : held) {
    struct stat status {};
    EXPECT_EQ(::fstat(descriptor, &status), 0) << "descriptor " << descriptor << " was closed";
    EXPECT_EQ(status.st_rdev, null_status.st_rdev) << "descriptor " << descriptor;
    ::close(descriptor);
  }
}
#endif

// Entries of files no run met for DAYS_KEPT days are dropped at the end of the next run; younger
// ones stay.
TEST(DigestCache, EntriesNotMetForNinetyDaysAreDroppedAtTheEndOfARun) {
  testing::TempFolder old_tree, tree, home;
  const fs::path cache = home.path() / "digests.sqlite";
  const std::string content = testing::seeded_content(SIZE, 1);
  old_tree.write("old.jpg", content);
  old_tree.write("young.jpg", content);
  tree.write("a.jpg", content);
  tree.write("b.jpg", content);
  hash_tree(old_tree.path(), cache);

  sqlite3* database = nullptr;
  const std::u8string name = cache.u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &database), SQLITE_OK);
  const auto execute = [&](const std::string& text) {
    EXPECT_EQ(sqlite3_exec(database, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
  };
  const auto count = [&](const FileStatus& status) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, "SELECT count(*) FROM digests WHERE file = ?1", -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(status.identity.file_id));
    sqlite3_step(statement);
    const auto found = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return found;
  };
  const FileStatus old_file = read_status(old_tree.path() / "old.jpg");
  const FileStatus young_file = read_status(old_tree.path() / "young.jpg");
  ASSERT_EQ(count(old_file), 1);
  ASSERT_EQ(count(young_file), 1);
  const auto days_back = [&](const FileStatus& status, int days) {
    execute("UPDATE digests SET seen = seen - " + std::to_string(days) +
            " WHERE file = " + std::to_string(static_cast<std::int64_t>(status.identity.file_id)));
  };
  days_back(old_file, DigestCache::DAYS_KEPT + 1);
  days_back(young_file, DigestCache::DAYS_KEPT - 1);
  // As if the last drop was the day before.
  execute("UPDATE facts SET value = value - 1 WHERE name = 'purged'");

  hash_tree(tree.path(), cache);
  EXPECT_EQ(count(old_file), 0);
  EXPECT_EQ(count(young_file), 1);
  EXPECT_EQ(count(read_status(tree.path() / "a.jpg")), 1);
  sqlite3_close(database);
}

}  // namespace
}  // namespace fenwyrd
