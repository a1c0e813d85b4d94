/*
 * Drives process_files into the ext4 hard link limit on a real volume. One test fills a tree with
 * identical files, runs a preview and then the real run on it, and compares the two logs. It then
 * checks the inodes and link counts on disk against what the log says. The preview has to come
 * first, while the copies are still separate files.
 */
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tests/faults/hooked_run.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr int EXT4_LINK_MAX = 65000;
// Ten past the limit: the first kept file takes 65,000 names, and the other ten form a second
// file.
constexpr int COPIES = EXT4_LINK_MAX + 10;
constexpr int PER_FOLDER = 1000;
const std::string CONTENT = "one content!";  // small enough to live in the inode

fs::path copy_path(const fs::path& root, int copy) {
  // Copy 64999 becomes d64/c64999.jpg.
  return root / ("d" + std::to_string(copy / PER_FOLDER)) / ("c" + std::to_string(copy) + ".jpg");
}

bool is_ext4(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == EXT4_SUPER_MAGIC;
}

// ext4 gives a file at most 65,000 names. A group of 65,010 identical files ends as two files:
// the first kept one full, the duplicate that found it full kept for the remaining nine. A
// preview before foresees the same, line for line.
TEST(LinkLimit, AKeptFileThatCannotTakeAnotherLinkHandsTheGroupToTheNextDuplicate) {
  TempFolder work("link-limit");
  const fs::path volume = work.path() / "volume";
  fs::create_directory(volume);
  // Declared after work, so it is destroyed first: the volume is unmounted before the folder that
  // holds it goes, also on a skip or a failed assertion.
  MountedFolder mount;
  // Every copy starts as an inode of its own, so the 70,000 inodes must cover 65,010 files and
  // their folders.
  const auto failure = mount.image(work.path() / "ext4.img", 96 << 20, "ext4",
                                   {"-q", "-F", "-N", "70000", "-O", "inline_data,^has_journal"}, volume);
  // After a failed mount, volume is still a plain folder, which serves as well if it lies on ext4.
  if (!failure.empty() && !is_ext4(volume))
    GTEST_SKIP() << failure << "; and the temporary folder is not on ext4 either";
  RecordProperty("volume", failure.empty() ? "ext4 image on a loop device" : "the temporary folder (ext4)");
  const fs::path tree = volume / "tree";
  for (int copy = 0; copy < COPIES; ++copy) {
    const auto path = copy_path(tree, copy);
    if (copy % PER_FOLDER == 0) fs::create_directories(path.parent_path());
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0) << path;
    ASSERT_EQ(::write(file, CONTENT.data(), CONTENT.size()), static_cast<ssize_t>(CONTENT.size()));
    ::close(file);
  }

  RecordingReporter preview;
  auto preview_options = detailed_options(tree);
  preview_options.preview = true;
  EXPECT_EQ(process_files(preview_options, preview), RunEnd::in_order);

  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree), reporter), RunEnd::in_order);
  const auto lines = reporter.lines_without_times();
  auto foreseen = preview.lines_without_times();
  // The success wording differs between the two runs, so the preview's is swapped for the real one
  // before comparing.
  std::replace(foreseen.begin(), foreseen.end(), std::string("    -> 預覽：將取代為硬連結。"),
               std::string("    -> 成功取代為硬連結 (已驗證)。"));
  ASSERT_EQ(foreseen.size(), lines.size());
  EXPECT_EQ(foreseen.end()[-2], "預覽完成：可處理 " + std::to_string(COPIES - 2) + " 個重複檔案。");
  // The last two lines are the closing summary, which a preview words differently.
  foreseen.resize(foreseen.size() - 2);
  EXPECT_TRUE(std::equal(foreseen.begin(), foreseen.end(), lines.begin()))
      << "the preview foresaw another run";

  const std::string full = "    -> 已達硬連結上限，改為保留此檔案。";
  ASSERT_EQ(std::count(lines.begin(), lines.end(), full), 1);
  const auto handed_over = std::find(lines.begin(), lines.end(), full);
  const std::string processed = "  - [處理] ";
  ASSERT_TRUE(handed_over[-1].starts_with(processed));
  // The path logged just before the limit message is the duplicate that becomes the second kept
  // file.
  const fs::path second_kept = handed_over[-1].substr(processed.size());
  EXPECT_EQ(
      std::count_if(lines.begin(), handed_over,
                    [](const std::string& line) { return line == "    -> 成功取代為硬連結 (已驗證)。"; }),
      EXT4_LINK_MAX - 1);

  // Link count by inode; names of one file fall on the same entry.
  std::map<ino_t, nlink_t> files;
  for (int copy = 0; copy < COPIES; ++copy) {
    const auto path = copy_path(tree, copy);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    files[info.st_ino] = info.st_nlink;
    if (copy % 5000 == 0) {
      EXPECT_EQ(read_file(path), CONTENT) << path;
    }
  }
  struct stat second {};
  ASSERT_EQ(::stat(second_kept.c_str(), &second), 0);
  ASSERT_EQ(files.size(), 2u);
  // The second kept file's own name plus nine links.
  EXPECT_EQ(files[second.st_ino], 10u);
  files.erase(second.st_ino);
  EXPECT_EQ(files.begin()->second, static_cast<nlink_t>(EXT4_LINK_MAX));

  for (const auto& entry : fs::recursive_directory_iterator(tree))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".fenwyrd-link-")) << entry.path();
  // Neither kept file counts as processed: 64,999 + 9 = 65,008.
  EXPECT_EQ(lines.end()[-2], "總共處理了 " + std::to_string(COPIES - 2) + " 個驗證成功的重複檔案。");
}

}  // namespace
}  // namespace fenwyrd::testing
