#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "scan/hash/digest_cache.hpp"
#include "scan/process_files.hpp"
#include "scan/run_steps.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

ScanOptions options_for(const fs::path& tree, const fs::path& cache) {
  ScanOptions options;
  options.directory = tree.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  options.digest_cache = cache;
  return options;
}

struct TreeRun {
  std::vector<std::string> lines;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TreeRun run_over(const fs::path& tree, const fs::path& cache, bool preview) {
  auto options = options_for(tree, cache);
  options.preview = preview;
  RecordingReporter reporter;
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  return {reporter.lines_without_times(), reporter.progress};
}

void build_tree(const TempFolder& tree) {
  for (int i = 0; i < 40; ++i)
    tree.write("d" + std::to_string(i % 3) + "/" + std::to_string(i) + ".jpg",
               seeded_content(5000 + static_cast<std::size_t>(i % 4), static_cast<std::uint32_t>(i % 6)));
}

// The digests a database holds, to see that a refused run left it as it was.
std::string database_bytes(const fs::path& file) { return read_file(file); }

// A database holding the digests of a tree's files, trusted the moment they are read.
void fill_cache(const fs::path& file, const fs::path& tree) {
  std::string damage;
  const auto cache = DigestCache::open(file, damage, std::chrono::nanoseconds(0));
  ASSERT_NE(cache, nullptr);
  RecordingReporter reporter;
  const FileList files =
      collect_file_list(tree, selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true)));
  digest_groups(size_groups(files, false, reporter), false, reporter, 2, false, nullptr, cache.get());
  EXPECT_EQ(cache->finish(), "");
}

// Fills the file system holding the folder to its last byte.
void fill(const fs::path& folder) {
  const int file = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'x');
  while (::write(file, block.data(), block.size()) > 0) {
  }
  while (::write(file, block.data(), 1) > 0) {
  }
  ::close(file);
}

// A cache folder that refuses every change, even root's (a read-only mount), or a cache on a
// full disk: the run ends in order with the log, progress and links of a run without a cache,
// says nothing of the cache, and a database that was there is left as it was.
TEST(DigestCacheRefused, ARunWhoseCacheCannotBeWrittenIsTheRunWithoutOne) {
  struct Case {
    const char* name;
    bool database_before;
    // Makes the cache folder refuse; the reason when it cannot here.
    std::function<std::string(MountedFolder&, const fs::path& folder, const fs::path& outside)> refuse;
  };
  const std::vector<Case> cases = {
      {"read_only_folder_empty", false,
       [](MountedFolder& mount, const fs::path& folder, const fs::path& outside) {
         return mount.bind(outside, folder, true);
       }},
      {"read_only_folder_with_database", true,
       [](MountedFolder& mount, const fs::path& folder, const fs::path& outside) {
         return mount.bind(outside, folder, true);
       }},
      {"full_disk_with_database", true,
       [](MountedFolder& mount, const fs::path& folder, const fs::path& outside) {
         // The database made before is copied onto the small disk, which is then filled.
         const std::string failure = mount.tmpfs(folder, 256 * 1024);
         if (!failure.empty()) return failure;
         fs::copy(outside, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
         fill(folder);
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tree, twin, home, outside;
    build_tree(tree);
    build_tree(twin);
    const fs::path folder = home.path() / "cache";
    fs::create_directories(folder);
    if (c.database_before) fill_cache(outside.path() / "digests.sqlite", twin.path());
    // Settled files, which a cache that could be written would keep.
    std::this_thread::sleep_for(DigestCache::SETTLE_TIME + std::chrono::milliseconds(100));
    MountedFolder mount;
    if (const std::string failure = c.refuse(mount, folder, outside.path()); !failure.empty())
      GTEST_SKIP() << "the cache folder cannot be made to refuse here: " << failure;
    const fs::path cache = folder / "digests.sqlite";
    const std::string before = c.database_before ? database_bytes(cache) : std::string();

    const TreeRun expected = run_over(twin.path(), {}, false);
    const TreeRun run = run_over(tree.path(), cache, false);
    ASSERT_EQ(run.lines.size(), expected.lines.size());
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
      std::string line = expected.lines[i];
      for (std::size_t at = line.find(twin.path().string()); at != std::string::npos;
           at = line.find(twin.path().string(), at))
        line.replace(at, twin.path().string().size(), tree.path().string());
      const auto name = twin.path().filename().string();
      if (const auto at = line.find(name); at != std::string::npos)
        line.replace(at, name.size(), tree.path().filename().string());
      EXPECT_EQ(run.lines[i], line);
    }
    EXPECT_EQ(run.progress, expected.progress);
    for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), tree.path());
      EXPECT_EQ(fs::hard_link_count(entry.path()), fs::hard_link_count(twin.path() / relative)) << relative;
    }
    if (c.database_before) {
      EXPECT_TRUE(database_bytes(cache) == before);
    } else {
      EXPECT_FALSE(fs::exists(cache));
    }
  }
}

}  // namespace
}  // namespace fenwyrd::testing
