// What a volume allows, as the Win32 layer finds it under Wine, which reports the flags of a
// drive mapped to a Linux folder and has no volume that shares blocks.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_text.hpp"

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/platform/volume_abilities.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// The drive's own word for it: the flags GetVolumeInformationW tells, read apart from the layer.
DWORD drive_flags(const fs::path& folder) {
  wchar_t root[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (!::GetVolumePathNameW(fs::absolute(folder).c_str(), root, MAX_PATH) ||
      !::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    throw std::runtime_error("the drive tells no flags");
  return flags;
}

// Wine's drives say nothing of hard links (their flags are 0xa) yet take them: the flags count
// where they promise links, and the file system's kind where they are silent. Nothing is
// written to find out, so the folder keeps even its times.
TEST(WindowsVolume, AbilitiesAreTheDriveFlagsAndKindAndNothingIsWritten) {
  testing::TempFolder folder("windows-volume");
  const DWORD flags = drive_flags(folder.path());
  const auto folder_time = fs::last_write_time(folder.path());
  const VolumeAbilities abilities = volume_abilities(folder.path());
  EXPECT_EQ(fs::last_write_time(folder.path()), folder_time);
  EXPECT_TRUE(abilities.hard_links) << "links are made on this drive by the other tests; flags " << std::hex
                                    << flags;
  EXPECT_EQ(abilities.read_only, (flags & FILE_READ_ONLY_VOLUME) != 0) << std::hex << flags;
  EXPECT_EQ(abilities.block_sharing, (flags & 0x08000000) != 0) << std::hex << flags;
  // The probe the other systems ask agrees, and leaves nothing.
  EXPECT_TRUE(hard_links_allowed_by_probe(folder.path()));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// No volume here counts block references: sharing is refused before anything is opened for
// writing, and both files stay exactly as they were.
TEST(WindowsVolume, SharingBlocksOnAVolumeWithoutIsRefusedAndChangesNothing) {
  testing::TempFolder folder("windows-share");
  const std::string content = testing::seeded_content(70000, 5);
  const fs::path kept = folder.write("a.docx", content);
  const fs::path duplicate = folder.write("b.docx", content);
  if ((drive_flags(folder.path()) & 0x08000000) != 0) GTEST_SKIP() << "this drive shares blocks";
  const FileStatus kept_before = read_status(kept), duplicate_before = read_status(duplicate);

  EXPECT_FALSE(can_share_blocks(kept));
  const BlockSharingAttempt attempt =
      share_blocks({kept, kept_before, duplicate, duplicate_before, file_digest(kept)});
  EXPECT_EQ(attempt.outcome, BlockSharing::unsupported);
  EXPECT_EQ(attempt.bytes_shared, 0u);
  const FileStatus duplicate_after = read_status(duplicate);
  EXPECT_EQ(duplicate_after.identity, duplicate_before.identity);
  EXPECT_EQ(duplicate_after.modified_seconds, duplicate_before.modified_seconds);
  EXPECT_EQ(duplicate_after.modified_nanoseconds, duplicate_before.modified_nanoseconds);
  EXPECT_EQ(duplicate_after.link_count, 1u);
  EXPECT_EQ(testing::read_file(duplicate), content);
  EXPECT_EQ(testing::read_file(kept), content);
}

// A run with shared blocks chosen on such a drive names it once, tells each duplicate that its
// blocks cannot be shared, and changes nothing.
TEST(WindowsVolume, CloneChosenOnADriveWithoutSharingChangesNothing) {
  testing::TempFolder tree("windows-clone");
  const std::string content = testing::seeded_content(70000, 6);
  const fs::path kept = tree.write("a.docx", content);
  const fs::path duplicate = tree.write("sub\\b.docx", content);
  if ((drive_flags(tree.path()) & 0x08000000) != 0) GTEST_SKIP() << "this drive shares blocks";
  const FileStatus before = read_status(duplicate);

  ScanOptions options;
  options.directory = path_display_text(tree.path());
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  options.method = ReplaceMethod::clone;
  testing::RecordingReporter reporter;
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);

  const auto& lines = reporter.lines;
  const auto processed = std::find(lines.begin(), lines.end(), "  - [處理] " + path_display_text(duplicate));
  ASSERT_NE(processed, lines.end());
  EXPECT_EQ(processed[1], "    -> 此檔案系統不支援共用資料區塊，未變更。");
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.starts_with("此檔案系統不支援共用資料區塊，"); }),
            1);
  const FileStatus after = read_status(duplicate);
  EXPECT_EQ(after.identity, before.identity);
  EXPECT_EQ(after.link_count, 1u);
  EXPECT_NE(after.identity, read_status(kept).identity);
  EXPECT_EQ(testing::read_file(duplicate), content);
}

}  // namespace
}  // namespace fenwyrd
