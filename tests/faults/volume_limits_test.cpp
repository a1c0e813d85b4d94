#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/start_checks.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

const std::string CONTENT_A = seeded_content(3000, 1);
const std::string CONTENT_X = seeded_content(3000, 2);

// A volume that allows no replacement, mounted at a folder; its files are written through
// writable (the mount point itself, or what a read-only mount shows).
struct LimitedVolume {
  const char* name;
  // Mounts at target, with outside for what lies beside it; the folder to write the volume's
  // files through, or why it cannot be had here (for a skip).
  std::function<std::string(MountedFolder&, const fs::path& outside, const fs::path& target,
                            fs::path& writable)>
      mount;
  std::string folder_line;     // step 1's line, before the folder
  std::string duplicate_line;  // each duplicate's line in a real run
  std::string preview_line;    // and in a preview
  std::string refusal;         // the start's refusal of a run of the volume's own folder, before the folder
  std::string report_outcome;
};

void PrintTo(const LimitedVolume& volume, std::ostream* out) { *out << volume.name; }

const LimitedVolume VOLUMES[] = {
    {"ExfatThroughFuse",
     [](MountedFolder& mount, const fs::path& outside, const fs::path& target, fs::path& writable) {
       writable = target;
       return mount.exfat_through_fuse(outside / "exfat.img", 16 << 20, target);
     },
     "此磁碟不支援硬連結，其中的重複檔案不會被取代: ", "    -> 此磁碟不支援硬連結，未變更。",
     "    -> 預覽：此磁碟不支援硬連結，不會取代。",
     "此資料夾所在的磁碟不支援硬連結，無法取代重複檔案: ", "no_hard_links"},
    {"ReadOnlyBindMount",
     [](MountedFolder& mount, const fs::path& outside, const fs::path& target, fs::path& writable) {
       writable = outside / "source";
       fs::create_directory(writable);
       return mount.bind(writable, target, true);
     },
     "此磁碟為唯讀，其中的重複檔案不會被取代: ", "    -> 此磁碟為唯讀，未變更。",
     "    -> 預覽：此磁碟為唯讀，不會取代。",
     "此資料夾所在的磁碟為唯讀，無法取代重複檔案: ", "read_only_volume"},
    {"FatImage",
     [](MountedFolder& mount, const fs::path& outside, const fs::path& target, fs::path& writable) {
       writable = target;
       return mount.image(outside / "fat.img", 8 << 20, "vfat", {}, target);
     },
     "此磁碟不支援硬連結，其中的重複檔案不會被取代: ", "    -> 此磁碟不支援硬連結，未變更。",
     "    -> 預覽：此磁碟不支援硬連結，不會取代。",
     "此資料夾所在的磁碟不支援硬連結，無法取代重複檔案: ", "no_hard_links"},
};

// Three copies of one content on the volume, in its own folder and two below it.
void write_volume_files(const fs::path& writable) {
  for (const char* name : {"x.jpg", "sub/y.jpg", "sub/deeper/z.jpg"}) {
    fs::create_directories((writable / name).parent_path());
    std::ofstream(writable / name, std::ios::binary) << CONTENT_X;
  }
}

// The files of a snapshot (folders' times move with any name made and removed in them).
TreeSnapshot files_of(const TreeSnapshot& tree) {
  TreeSnapshot files;
  for (const auto& [name, entry] : tree)
    if (entry.kind != 'd') files.emplace(name, entry);
  return files;
}

// Every name of a volume held open. Where the file system makes up its inode numbers (FAT,
// exFAT through FUSE), a file the kernel forgets, as it may whenever memory is short, comes back
// with another number, and the run would take it for a file changed since its comparison: held
// open, each keeps its number. Closed before the tree is removed, which removes names of the
// volume too.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& folder) {
    descriptors_.push_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      descriptors_.push_back(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
  }
  ~HeldOpen() {
    for (const int descriptor : descriptors_)
      if (descriptor >= 0) ::close(descriptor);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  std::vector<int> descriptors_;
};

class VolumeLimits : public ::testing::TestWithParam<LimitedVolume> {
 protected:
  // Mounts the volume at folder; false (the test skipped) when it cannot be had.
  bool mount_at(const fs::path& folder) {
    fs::create_directories(folder);
    fs::path writable;
    if (const auto failure = GetParam().mount(mount_, outside_.path(), folder, writable); !failure.empty()) {
      skip_reason_ = failure;
      return false;
    }
    write_volume_files(writable);
    return true;
  }

  TempFolder outside_{"volume-outside"};
  MountedFolder mount_;
  std::string skip_reason_;
};

// A folder of the tree on such a volume is named once, in step 1, and its duplicates are told
// so instead of failing one by one; the rest of the tree is linked as ever.
TEST_P(VolumeLimits, FolderInsideTheTreeIsNamedOnceAndItsDuplicatesLeftAlone) {
  TempFolder tree("volume-tree");
  tree.write("a.jpg", CONTENT_A);
  tree.write("open/c.jpg", CONTENT_A);
  if (!mount_at(tree.path() / "card")) GTEST_SKIP() << skip_reason_;
  const HeldOpen held(tree.path() / "card");
  const TreeSnapshot before = snapshot_tree(tree.path());

  RecordingReporter reporter;
  ScanOptions options = detailed_options(tree.path());
  options.keep_report = true;
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  const TreeSnapshot after = snapshot_tree(tree.path());
  const auto lines = reporter.lines_without_times();

  const fs::path card = tree.path() / "card";
  const std::string folder_line = GetParam().folder_line + card.string();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find("其中的重複檔案不會被取代") != std::string::npos;
                          }),
            1);
  // In step 1, between its header and its count.
  const auto named = std::find(lines.begin(), lines.end(), folder_line);
  ASSERT_NE(named, lines.end());
  EXPECT_NE(std::find(lines.begin(), named, std::string(COLLECT_FILES_STEP.header_line)), named);
  EXPECT_TRUE(named[1].starts_with("找到 ")) << named[1];

  for (const char* name : {"sub/y.jpg", "sub/deeper/z.jpg"})
    EXPECT_EQ(outcome_line(lines, card / name), GetParam().duplicate_line) << name;
  EXPECT_EQ(files_of(after).size(), files_of(before).size()) << "a name was left on the volume";
  for (const char* name : {"card/x.jpg", "card/sub/y.jpg", "card/sub/deeper/z.jpg"}) {
    EXPECT_EQ(after.at(name).inode, before.at(name).inode) << name;
    EXPECT_EQ(after.at(name).links, before.at(name).links) << name;
    EXPECT_EQ(after.at(name).content, CONTENT_X) << name;
  }
  EXPECT_EQ(after.at("open/c.jpg").inode, after.at("a.jpg").inode) << "the rest of the tree was not linked";
  EXPECT_EQ(expect_every_path_kept(before, after), 0u);

  ASSERT_EQ(reporter.reports.size(), 1u);
  const auto report = nlohmann::json::parse(reporter.reports.front());
  std::vector<std::string> outcomes;
  for (const auto& group : report["groups"])
    for (const auto& duplicate : group["duplicates"]) outcomes.push_back(duplicate["outcome"]);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), GetParam().report_outcome), 2) << report.dump();
}

// With shared blocks chosen automatically the volume is named and its duplicates told as with
// links; with clone chosen, a volume that shares nothing is step 4's to name and to tell, while a
// read-only one is still named in step 1.
TEST_P(VolumeLimits, MethodsThatShareBlocksMeetTheVolumeAsTheyCan) {
  TempFolder tree("volume-methods");
  if (!mount_at(tree.path() / "card")) GTEST_SKIP() << skip_reason_;
  const fs::path card = tree.path() / "card";
  const HeldOpen held(card);
  const TreeSnapshot before = snapshot_tree(card);
  const bool read_only = GetParam().report_outcome == "read_only_volume";
  for (const ReplaceMethod method : {ReplaceMethod::automatic, ReplaceMethod::clone}) {
    SCOPED_TRACE(replace_method_word(method));
    RecordingReporter reporter;
    ScanOptions options = detailed_options(tree.path());
    options.method = method;
    EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
    const auto lines = reporter.lines_without_times();
    const bool named_in_step_1 = method == ReplaceMethod::automatic || read_only;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), GetParam().folder_line + card.string()),
              named_in_step_1 ? 1 : 0);
    for (const char* name : {"sub/y.jpg", "sub/deeper/z.jpg"})
      EXPECT_EQ(outcome_line(lines, card / name),
                named_in_step_1 ? GetParam().duplicate_line : "    -> 此檔案系統不支援共用資料區塊，未變更。")
          << name;
    EXPECT_EQ(files_of(snapshot_tree(card)), files_of(before));
  }
}

// The run's own folder on such a volume: the command line refuses before anything is read
// (no step at all, exit code 2); a preview goes on and tells each duplicate why it would stay.
TEST_P(VolumeLimits, RunFolderOnTheVolumeIsRefusedAndAPreviewGoesOn) {
  TempFolder tree("volume-run");
  const fs::path card = tree.path() / "card";
  if (!mount_at(card)) GTEST_SKIP() << skip_reason_;
  const HeldOpen held(card);
  const TreeSnapshot before = snapshot_tree(card);

  // The window's start: one error box, no question asked.
  std::vector<std::pair<std::string, std::string>> errors;
  int questions = 0;
  const StartPrompts prompts{
      [&](const std::string& title, const std::string& text) { errors.emplace_back(title, text); },
      [&](const std::string&, const std::string&) { return ++questions, true; },
  };
  EXPECT_FALSE(check_start(path_text(card), std::vector<bool>(FILE_CATEGORIES.size(), true), {}, prompts));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "錯誤");
  EXPECT_EQ(errors[0].second, GetParam().refusal + path_text(card));
  EXPECT_EQ(questions, 0);

  const CliRun refused = run_cli_to_end({"--yes", "--details", path_text(card)});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.error_output.find(GetParam().refusal + path_text(card)), std::string::npos)
      << refused.error_output;
  EXPECT_TRUE(refused.lines.empty()) << refused.lines.front();
  EXPECT_EQ(snapshot_tree(card), before);

  const CliRun preview = run_cli_to_end({"--preview", "--details", path_text(card)});
  EXPECT_EQ(preview.exit_code, 0) << preview.error_output;
  for (const char* name : {"sub/y.jpg", "sub/deeper/z.jpg"})
    EXPECT_EQ(outcome_line(preview.lines, card / name), GetParam().preview_line) << name;
  EXPECT_NE(std::find(preview.lines.begin(), preview.lines.end(), "預覽完成：可處理 0 個重複檔案。"),
            preview.lines.end());
  // The run's own folder is not named as a folder met inside the tree.
  for (const auto& line : preview.lines)
    EXPECT_EQ(line.find("其中的重複檔案不會被取代"), std::string::npos) << line;
  // Asking the volume made and removed a name at most, and gave the folder's times back.
  EXPECT_EQ(snapshot_tree(card), before);
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeLimits, ::testing::ValuesIn(VOLUMES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwyrd::testing
