#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/run_steps.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/collect_files.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

const std::string CONTENT = seeded_content(4000, 11);

// A file placed depth folders down a chain of folders named "d".
struct DeepFile {
  int depth;
  std::string name;
  ino_t inode = 0;
};

// A chain of nested folders far longer than a path call takes, built and taken apart through
// descriptors.
class NestedFolders {
 public:
  NestedFolders(const fs::path& base, int depth, std::vector<DeepFile>& files) : base_(base), depth_(depth) {
    int folder = ::open(base.c_str(), O_DIRECTORY | O_RDONLY);
    for (int level = 1; level <= depth; ++level) {
      ::mkdirat(folder, "d", 0755);
      const int next = ::openat(folder, "d", O_DIRECTORY | O_RDONLY);
      ::close(folder);
      folder = next;
      for (auto& file : files) {
        if (file.depth != level) continue;
        const int out = ::openat(folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_EQ(::write(out, CONTENT.data(), CONTENT.size()), static_cast<ssize_t>(CONTENT.size()));
        struct stat info {};
        ::fstat(out, &info);
        file.inode = info.st_ino;
        ::close(out);
      }
    }
    ::close(folder);
  }

  // Cuts the chain into pieces short enough for path calls before removing it.
  ~NestedFolders() {
    const int base = ::open(base_.c_str(), O_DIRECTORY | O_RDONLY);
    int folder = ::openat(base, "d", O_DIRECTORY | O_RDONLY);
    std::vector<std::string> pieces{"d"};
    for (int level = 1; level < depth_ && folder >= 0; ++level) {
      int next = -1;
      if (level % 500 == 0) {
        pieces.push_back("piece" + std::to_string(level));
        ::renameat(folder, "d", base, pieces.back().c_str());
        next = ::openat(base, pieces.back().c_str(), O_DIRECTORY | O_RDONLY);
      } else {
        next = ::openat(folder, "d", O_DIRECTORY | O_RDONLY);
      }
      ::close(folder);
      folder = next;
    }
    if (folder >= 0) ::close(folder);
    ::close(base);
    for (const auto& piece : pieces) fs::remove_all(base_ / piece);
  }

  // The status of a file down the chain, reached one folder at a time.
  struct stat status(const DeepFile& file) const {
    int folder = ::open(base_.c_str(), O_DIRECTORY | O_RDONLY);
    for (int level = 1; level <= file.depth; ++level) {
      const int next = ::openat(folder, "d", O_DIRECTORY | O_RDONLY);
      ::close(folder);
      folder = next;
    }
    struct stat info {};
    ::fstatat(folder, file.name.c_str(), &info, 0);
    ::close(folder);
    return info;
  }

 private:
  fs::path base_;
  int depth_;
};

// collect_files on a thread with a small stack: a walk that recursed once per level would
// run out of it long before the end of a chain two thousand folders deep.
std::size_t collect_on_small_stack(const fs::path& folder) {
  struct Walk {
    fs::path folder;
    std::size_t found = 0;
  } walk{folder};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* walk = static_cast<Walk*>(argument);
        walk->found = collect_files(walk->folder, detailed_options(walk->folder).extensions).size();
        return nullptr;
      },
      &walk);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return walk.found;
}

// 10,000 nested folders: the walk goes down as far as paths reach and leaves the rest out;
// a file whose path is longer than PATH_MAX is never touched, and nothing crashes.
TEST(HostileTree, TenThousandNestedFoldersAndPathsLongerThanPathMax) {
  TempFolder tree("nested");
  tree.write("x.jpg", CONTENT);  // the kept file, walked first
  std::vector<DeepFile> files;
  for (int depth :
       {1, 10, 100, 1000, 1500, 2000, 2020, 2030, 2040, 2044, 2045, 2046, 2047, 2048, 2050, 3000, 10000})
    files.push_back({depth, "x.jpg"});
  const std::string long_name = std::string(200, 'y') + ".jpg";
  for (int depth = 1900; depth <= 2050; depth += 10) files.push_back({depth, long_name});
  NestedFolders chain(tree.path(), 10000, files);

  const std::size_t base_length = tree.path().string().size();
  const auto folder_length = [&](int depth) { return base_length + 2 * static_cast<std::size_t>(depth); };
  std::size_t listable = 1, linkable = 1;
  for (const auto& file : files) {
    if (folder_length(file.depth) < PATH_MAX) ++listable;
    if (folder_length(file.depth) + 1 + file.name.size() < PATH_MAX) ++linkable;
  }
  ASSERT_LT(linkable, listable) << "some collected files must lie beyond PATH_MAX";

  EXPECT_EQ(collect_on_small_stack(tree.path()), listable);
  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  EXPECT_EQ(lines[2], "找到 " + std::to_string(listable) + " 個符合條件的檔案。");
  EXPECT_EQ(lines.end()[-2], "總共處理了 " + std::to_string(linkable - 1) + " 個驗證成功的重複檔案。");

  const ino_t kept = read_status(tree.path() / "x.jpg").identity.file_id;
  for (const auto& file : files) {
    const struct stat info = chain.status(file);
    const bool reachable = folder_length(file.depth) + 1 + file.name.size() < PATH_MAX;
    EXPECT_EQ(info.st_ino, reachable ? kept : file.inode)
        << "depth " << file.depth << " " << file.name.size();
    EXPECT_EQ(info.st_size, static_cast<off_t>(CONTENT.size()));
  }
}

// Names as long as a name may be, and names that break lines, look like options or are not
// UTF-8: all replaced like any other, each logged on its own detail line.
TEST(HostileTree, NamesOfEveryShape) {
  TempFolder tree("names");
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "檔";  // 249 bytes
  const std::vector<std::string> names = {
      std::string(251, 'n') + ".jpg",  // 255 bytes
      cjk + "xx.jpg",                  // 255 bytes of UTF-8
      "-rf.jpg",
      "--yes.jpg",
      "line\nfeed.jpg",
      "caf\xe9.jpg",
      " spaced .jpg",
  };
  tree.write("kept.jpg", CONTENT);
  for (const auto& name : names) tree.write(name, CONTENT);
  tree.write(std::string(255, 'f') + "/" + std::string(251, 'm') + ".jpg", CONTENT);
  const TreeSnapshot before = snapshot_tree(tree.path());

  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const TreeSnapshot after = snapshot_tree(tree.path());
  EXPECT_EQ(expect_every_path_kept(before, after), 0u);
  std::set<ino_t> inodes;
  for (const auto& [name, entry] : after)
    if (entry.kind == 'f') inodes.insert(entry.inode);
  EXPECT_EQ(inodes.size(), 1u);
  const auto lines = reporter.lines_without_times();
  EXPECT_EQ(lines.end()[-2], "總共處理了 " + std::to_string(names.size() + 1) + " 個驗證成功的重複檔案。");
  // Bytes that are not UTF-8 are shown as U+FFFD; the rest of the name as it is.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  - [處理] " + tree.path().string() + "/caf\uFFFD.jpg"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  - [處理] " + (tree.path() / "line\nfeed.jpg").string()),
            lines.end());
}

// The folder given to the command line itself starts with a dash and holds a line feed.
TEST(HostileTree, AFolderNamedLikeAnOptionOnTheCommandLine) {
  TempFolder parent("dash");
  const std::string folder = "-odd\nfolder";
  parent.write(folder + "/a.jpg", CONTENT);
  parent.write(folder + "/-b.jpg", CONTENT);
  const CliRun run = run_cli_to_end({"--yes", "--", folder}, parent.path());
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  EXPECT_EQ(read_status(parent.path() / folder / "a.jpg").identity,
            read_status(parent.path() / folder / "-b.jpg").identity);
  EXPECT_TRUE(load_history().contains(folder));
  const auto done = std::find(run.lines.begin(), run.lines.end(), "--- 任務完成: -odd");
  ASSERT_NE(done, run.lines.end()) << "the closing banner carries the name, line feed and all";
  EXPECT_EQ(done[1], "folder ---");
}

// Sizes beyond 32 bits are kept whole: the group, the saving and the match of two sparse files.
TEST(HostileTree, FilesLargerThanFourGibibytes) {
  constexpr std::uint64_t GIB4 = std::uint64_t{1} << 32;
  constexpr std::uint64_t SIZE = GIB4 + 3 * 1024 * 1024 + 256 * 1024;  // 4099.25 MiB
  TempFolder tree("large");
  const auto make = [&](const std::string& name, std::uint64_t size) {
    const int file = ::open((tree.path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
    for (const std::uint64_t at : {std::uint64_t{0}, GIB4 - 1, size - 1}) {
      if (at < size) {
        ASSERT_EQ(::pwrite(file, "z", 1, static_cast<off_t>(at)), 1);
      }
    }
    ::close(file);
  };
  make("a.mkv", SIZE);
  make("b.mkv", SIZE);
  make("c.mkv", SIZE - GIB4);  // what a 32-bit size would take for the others

  RecordingReporter reporter;
  auto options = detailed_options(tree.path());
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "初步篩選完成。發現 2 個檔案存在於大小 (及日期) 相同的群組中。"),
      lines.end());
  EXPECT_EQ(lines.end()[-2], "總共處理了 1 個驗證成功的重複檔案。");
  EXPECT_EQ(lines.back(), "預估節省了 4099.25 MB 的磁碟空間。");
  EXPECT_EQ(read_status(tree.path() / "a.mkv").identity, read_status(tree.path() / "b.mkv").identity);
  EXPECT_EQ(read_status(tree.path() / "b.mkv").size, SIZE);
  EXPECT_EQ(read_status(tree.path() / "c.mkv").link_count, 1u);
}

// 100,000 files of one size make one prefilter group; only the ten of equal content are linked.
TEST(HostileTree, AHundredThousandFilesOfOneSize) {
  constexpr int FILES = 100000;
  TempFolder tree("one-size");
  const auto path_of = [&](int i) {
    return tree.path() / ("f" + std::to_string(i / 1000)) / ("n" + std::to_string(i) + ".png");
  };
  for (int i = 0; i < FILES; ++i) {
    if (i % 1000 == 0) fs::create_directory(path_of(i).parent_path());
    char content[17];
    std::snprintf(content, sizeof content, "%015d\n", i % 10000 == 5 ? -1 : i);
    const int file = ::open(path_of(i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_EQ(::write(file, content, 16), 16);
    ::close(file);
  }
  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "初步篩選完成。發現 " + std::to_string(FILES) + " 個檔案存在於大小 (及日期) 相同的群組中。"),
      lines.end());
  EXPECT_EQ(lines.end()[-2], "總共處理了 9 個驗證成功的重複檔案。");
  EXPECT_EQ(read_status(path_of(5)).link_count, 10u);
  EXPECT_EQ(read_status(path_of(6)).link_count, 1u);
  EXPECT_EQ(reporter.progress.back(), std::make_pair(std::uint64_t{FILES}, std::uint64_t{FILES}));
}

}  // namespace
}  // namespace fenwyrd::testing
