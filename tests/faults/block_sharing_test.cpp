#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "scan/journal/split_links.hpp"
#include "scan/journal/undo_run.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/replace/replace_with_link.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

const std::string CLONED = "    -> 成功共用資料區塊 (已驗證)。";
const std::string ALREADY_SHARED = "    -> 已與保留的檔案共用資料區塊。";
const std::string WOULD_CLONE = "    -> 預覽：將共用資料區塊。";
const std::string UNSUPPORTED = "    -> 此檔案系統不支援共用資料區塊，未變更。";
const std::string LINKED = "    -> 成功取代為硬連結 (已驗證)。";

struct Volume {
  const char* name;
  const char* type;
  std::vector<std::string> mkfs_options;
  std::size_t size;
};

// XFS refuses images under 300 MB; both are sparse files.
const Volume XFS{"xfs", "xfs", {"-q", "-f", "-m", "reflink=1"}, 320u << 20};
const Volume BTRFS{"btrfs", "btrfs", {"-q", "-f"}, 256u << 20};

// A file system image mounted in a temporary folder, unmounted and its loop device freed before
// the folder goes.
class MountedVolume {
 public:
  explicit MountedVolume(const Volume& volume) : root_(work_.path() / "volume") {
    fs::create_directory(root_);
    if (::geteuid() != 0) {
      failure_ = "mounting an image needs root";
      return;
    }
    failure_ = mount_.image(work_.path() / (std::string(volume.name) + ".img"), volume.size, volume.type,
                            volume.mkfs_options, root_);
  }
  const std::string& failure() const { return failure_; }
  const fs::path& root() const { return root_; }

 private:
  TempFolder work_{"block-sharing"};
  fs::path root_;
  MountedFolder mount_;
  std::string failure_;
};

struct FileState {
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  // Not the access time: step 3 reads every file, which moves it as any reader would.
  std::int64_t modified_ns = 0;
  std::string content;
  friend bool operator==(const FileState&, const FileState&) = default;
};

std::int64_t ns_of(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

FileState state_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino,   info.st_uid,         info.st_gid,    info.st_mode,
          info.st_nlink, ns_of(info.st_mtim), read_file(path)};
}

std::uint64_t free_bytes(const fs::path& path) {
  ::sync();
  struct statvfs info {};
  EXPECT_EQ(::statvfs(path.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The kept file first, then copies of their own owners, bits and times; one larger than the
// 16 MiB that btrfs shares in one call, none a whole number of blocks long.
struct Tree {
  fs::path kept, other_owner, large_kept, large_copy;
  std::string content, large_content;
  std::uint64_t duplicates_size() const { return content.size() + large_content.size(); }
};

Tree make_tree(const fs::path& root) {
  Tree tree;
  tree.content = seeded_content((3 << 20) + 123, 1);
  tree.large_content = seeded_content((20 << 20) + 7, 2);
  const auto write = [&](const fs::path& relative, const std::string& content) {
    const fs::path full = root / relative;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  };
  tree.kept = write("a/photo.jpg", tree.content);
  tree.other_owner = write("b/photo copy.jpg", tree.content);
  tree.large_kept = write("a/video.mp4", tree.large_content);
  tree.large_copy = write("c/video.mp4", tree.large_content);
  EXPECT_EQ(::chown(tree.other_owner.c_str(), 1234, 4321), 0);
  EXPECT_EQ(::chmod(tree.other_owner.c_str(), 0600), 0);
  const timespec times[2] = {{1'000'000'000, 5}, {1'100'000'000, 7}};
  EXPECT_EQ(::utimensat(AT_FDCWD, tree.other_owner.c_str(), times, 0), 0);
  return tree;
}

ScanOptions clone_options(const fs::path& root, ReplaceMethod method = ReplaceMethod::clone) {
  ScanOptions options = detailed_options(root);
  options.method = method;
  return options;
}

class SharedBlocks : public ::testing::TestWithParam<Volume> {};

// Every copy stays its own file with its own inode, owner, bits and times and its bytes, the
// volume frees what the summary says, and an edit to one copy leaves the others as they were.
// A group's later copy is verified against the kept file's extents as they were before its first
// copy was shared. A second run finds every copy shared, reads none of them (their blocks tell that
// they are one content) and asks nothing of the kernel: each duplicate is made immutable, which
// would refuse a request to share its blocks.
TEST_P(SharedBlocks, ClonedCopiesStayIndependentAndASecondRunFindsThemShared) {
  const MountedVolume volume(GetParam());
  if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
  const fs::path root = volume.root() / "tree";
  const Tree tree = make_tree(root);
  const fs::path third_copy = root / "d/video.mp4";
  fs::create_directories(third_copy.parent_path());
  std::ofstream(third_copy, std::ios::binary) << tree.large_content;
  const std::vector<fs::path> copies{tree.other_owner, tree.large_copy, third_copy};
  const std::vector<fs::path> files{tree.kept, tree.other_owner, tree.large_kept, tree.large_copy,
                                    third_copy};
  std::map<fs::path, FileState> before;
  for (const auto& file : files) before[file] = state_of(file);
  const std::uint64_t free_before = free_bytes(root);

  RecordingReporter reporter;
  ASSERT_EQ(process_files(clone_options(root), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  for (const auto& copy : copies) EXPECT_EQ(outcome_line(lines, copy), CLONED) << copy;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "總共處理了 3 個驗證成功的重複檔案。"), lines.end());
  const std::uint64_t duplicates_size = tree.duplicates_size() + tree.large_content.size();
  char saved[64];
  std::snprintf(saved, sizeof saved, "預估節省了 %.2f MB 的磁碟空間。",
                static_cast<double>(duplicates_size) / 1048576.0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), saved), lines.end()) << saved;
  for (const auto& file : files) EXPECT_EQ(state_of(file), before[file]) << file;
  for (const auto& [kept, copy] : {std::pair{tree.kept, tree.other_owner},
                                   {tree.large_kept, tree.large_copy},
                                   {tree.large_kept, third_copy}})
    EXPECT_TRUE(shared_extents(kept, copy).all_shared()) << copy;
  const std::uint64_t freed = free_bytes(root) - free_before;
  EXPECT_GE(freed, duplicates_size * 9 / 10) << "freed " << freed;

  // An access time long past moves with the first read (relatime): none may move.
  const timespec long_ago[2] = {{1'000'000, 0}, {0, UTIME_OMIT}};
  for (const auto& file : files) ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
  RecordingReporter again;
  for (const auto& copy : copies) ASSERT_EQ(set_immutable(copy, true), "");
  ASSERT_EQ(process_files(clone_options(root), again), RunEnd::in_order);
  for (const auto& copy : copies) ASSERT_EQ(set_immutable(copy, false), "");
  for (const auto& file : files) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1'000'000) << file << " was read again";
  }
  const auto second = again.lines_without_times();
  for (const auto& copy : copies) EXPECT_EQ(outcome_line(second, copy), ALREADY_SHARED) << copy;
  EXPECT_NE(std::find(second.begin(), second.end(), "預估節省了 0.00 MB 的磁碟空間。"), second.end());

  {
    std::fstream edit(tree.other_owner, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(4096);
    edit << "an edit of one copy";
  }
  EXPECT_EQ(read_file(tree.kept), tree.content);
  EXPECT_NE(read_file(tree.other_owner), tree.content);
  EXPECT_FALSE(shared_extents(tree.kept, tree.other_owner).all_shared());
}

// A copy appended to after it was compared is not shared and keeps every byte; the kernel's own
// comparison refuses a pair whose bytes differ, asked directly.
TEST_P(SharedBlocks, ACopyChangedAfterComparisonIsNotShared) {
  const MountedVolume volume(GetParam());
  if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
  const fs::path root = volume.root() / "tree";
  const Tree tree = make_tree(root);
  HookedReporter reporter;
  reporter.after_hashing = [&] {
    std::ofstream(tree.large_copy, std::ios::binary | std::ios::app) << "more";
  };
  ASSERT_EQ(process_files(clone_options(root), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  EXPECT_EQ(outcome_line(lines, tree.large_copy),
            "    -> 錯誤：處理失敗: " + changed_after_comparison_text(tree.large_copy));
  EXPECT_EQ(read_file(tree.large_copy), tree.large_content + "more");
  EXPECT_EQ(shared_extents(tree.large_kept, tree.large_copy).shared, 0u);
  EXPECT_EQ(outcome_line(lines, tree.other_owner), CLONED);

  const fs::path different = root / "different.jpg";
  std::string content = tree.content;
  content[content.size() / 2] ^= 1;
  std::ofstream(different, std::ios::binary) << content;
  const FileStatus kept_status = read_status(tree.kept), different_status = read_status(different);
  const BlockSharingAttempt attempt = share_blocks({tree.kept, kept_status, different, different_status, {}});
  EXPECT_EQ(attempt.outcome, BlockSharing::differs);
  EXPECT_EQ(read_file(different), content);
  EXPECT_FALSE(shared_extents(tree.kept, different).all_shared());
}

// A preview says what it would share and shares nothing; the journal names the method and each
// clone, its undo changes nothing and says why, and splitting a cloned copy finds it on its own.
TEST_P(SharedBlocks, PreviewJournalUndoAndSplitOfAClonedRun) {
  const MountedVolume volume(GetParam());
  if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
  const fs::path root = volume.root() / "tree";
  const Tree tree = make_tree(root);

  RecordingReporter preview;
  ScanOptions preview_options = clone_options(root);
  preview_options.preview = true;
  ASSERT_EQ(process_files(preview_options, preview), RunEnd::in_order);
  EXPECT_EQ(outcome_line(preview.lines_without_times(), tree.large_copy), WOULD_CLONE);
  EXPECT_EQ(shared_extents(tree.large_kept, tree.large_copy).shared, 0u);

  const TempFolder journals("journals");
  ScanOptions options = clone_options(root);
  options.journal_folder = journals.path();
  options.keep_report = true;
  RecordingReporter reporter;
  ASSERT_EQ(process_files(options, reporter), RunEnd::in_order);
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_NE(reporter.reports[0].find("\"method\": \"clone\""), std::string::npos);
  EXPECT_NE(reporter.reports[0].find("\"outcome\": \"cloned\""), std::string::npos);
  const auto journal_files = list_journals(journals.path());
  ASSERT_EQ(journal_files.size(), 1u);
  const JournalContents journal = read_journal(journal_files[0].file);
  EXPECT_EQ(journal.method, ReplaceMethod::clone);
  EXPECT_EQ(journal.clones, 2u);
  EXPECT_TRUE(journal.entries.empty());

  const std::map<fs::path, FileState> cloned{{tree.other_owner, state_of(tree.other_owner)},
                                             {tree.large_copy, state_of(tree.large_copy)}};
  RecordingReporter undo;
  EXPECT_EQ(undo_run(journal, true, undo), RunEnd::in_order);
  EXPECT_NE(std::find(undo.lines.begin(), undo.lines.end(),
                      "此執行以共用資料區塊處理，每個檔案原本就是獨立的檔案，不需要還原。"),
            undo.lines.end());
  RecordingReporter split;
  EXPECT_EQ(split_links({tree.large_copy}, true, split).end, RunEnd::in_order);
  EXPECT_NE(
      std::find_if(split.lines.begin(), split.lines.end(),
                   [](const std::string& line) { return line.ends_with("已是獨立的檔案 (沒有其他硬連結)"); }),
      split.lines.end());
  for (const auto& [path, state] : cloned) EXPECT_EQ(state_of(path), state) << path;
  EXPECT_TRUE(shared_extents(tree.large_kept, tree.large_copy).all_shared());
}

INSTANTIATE_TEST_SUITE_P(Volumes, SharedBlocks, ::testing::Values(XFS, BTRFS),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a volume can share blocks is the volume's own: XFS made without reflink cannot,
// though it knows the request.
TEST(BlockSharingVolumes, EachFileSystemSaysWhetherItShares) {
  const struct {
    Volume volume;
    bool shares;
  } cases[] = {
      {XFS, true},
      {{"xfs-without-reflink", "xfs", {"-q", "-f", "-m", "reflink=0"}, 320u << 20}, false},
      {BTRFS, true},
      {{"ext4", "ext4", {"-q", "-F", "-O", "^has_journal"}, 32u << 20}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume.name);
    const MountedVolume volume(c.volume);
    if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
    const fs::path file = volume.root() / "a.jpg";
    std::ofstream(file, std::ios::binary) << seeded_content(10000, 3);
    EXPECT_EQ(can_share_blocks(file), c.shares);
  }
}

// btrfs keeps a small file's content inside its own records, where there are no blocks to share:
// such a copy is left alone as on a volume that cannot share, not failed.
TEST(BlockSharingVolumes, ASmallFileInsideTheRecordsOfBtrfsIsLeftAlone) {
  const MountedVolume volume(BTRFS);
  if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
  const std::string content = seeded_content(1000, 5);
  const fs::path first = volume.root() / "tree/a.pdf", second = volume.root() / "tree/b.pdf";
  for (const auto& path : {first, second}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  const FileState first_before = state_of(first), second_before = state_of(second);
  RecordingReporter reporter;
  ASSERT_EQ(process_files(clone_options(volume.root() / "tree"), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), UNSUPPORTED), 1);
  EXPECT_EQ(state_of(first), first_before);
  EXPECT_EQ(state_of(second), second_before);
}

// Where blocks cannot be shared, clone changes nothing and says so, naming the volume once;
// auto makes hard links there.
TEST(BlockSharingVolumes, CloneChangesNothingOnExt4AndTmpfsWhereAutoLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const char* type : {"ext4", "tmpfs"}) {
    SCOPED_TRACE(type);
    TempFolder work("no-sharing");
    const fs::path root = work.path() / "volume";
    fs::create_directory(root);
    MountedFolder mount;
    const std::string failure = std::string(type) == "tmpfs"
                                    ? mount.tmpfs(root, 16 << 20)
                                    : mount.image(work.path() / "ext4.img", 32 << 20, "ext4",
                                                  {"-q", "-F", "-O", "^has_journal"}, root);
    if (!failure.empty()) GTEST_SKIP() << failure;
    const std::string content = seeded_content(100000, 4);
    const fs::path first = root / "tree/a/one.pdf", second = root / "tree/b/two.pdf";
    for (const auto& path : {first, second}) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << content;
    }
    const FileState first_before = state_of(first), second_before = state_of(second);

    RecordingReporter cloning;
    ASSERT_EQ(process_files(clone_options(root / "tree"), cloning), RunEnd::in_order);
    const auto lines = cloning.lines_without_times();
    // The listing order decides which of the two is kept.
    const bool first_kept = std::count(lines.begin(), lines.end(), "  - [保留] " + first.string()) == 1;
    const fs::path kept = first_kept ? first : second, copy = first_kept ? second : first;
    EXPECT_EQ(outcome_line(lines, copy), UNSUPPORTED);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "此檔案系統不支援共用資料區塊，其中的重複檔案不會被變更: " + kept.parent_path().string()),
        1);
    EXPECT_EQ(state_of(first), first_before);
    EXPECT_EQ(state_of(second), second_before);

    RecordingReporter automatic;
    ASSERT_EQ(process_files(clone_options(root / "tree", ReplaceMethod::automatic), automatic),
              RunEnd::in_order);
    EXPECT_EQ(outcome_line(automatic.lines_without_times(), copy), LINKED);
    EXPECT_EQ(state_of(copy).inode, state_of(kept).inode);
    EXPECT_EQ(read_file(copy), content);
  }
}

}  // namespace
}  // namespace fenwyrd::testing
