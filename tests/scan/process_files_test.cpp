/*
 * Runs process_files from start to end on small temporary trees and compares what the reporter was
 * told with what is then on the disk. Link counts and file identities show which names were really
 * joined, while the log lines, the report and the history show what the user is told about it.
 * Some tests use a reporter that changes files or throws in the middle of a run, to reach the
 * moments between two steps. Log lines are compared as literal text and partly by position, so a
 * new or reworded line in the engine needs a matching change here.
 */
#include <fstream>
#include <functional>
#include <regex>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/hooked_reporter.hpp"
#include "tests/support/immutable_flag.hpp"
#include "tests/support/listing_order.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Selects every file category and leaves the other options at their defaults, so a test sets only
// what it is about. The folder's text is also what the tests look for later in the log and as the
// key in the history.
ScanOptions options_for(const fs::path& folder) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  return options;
}

// Two paths with equal identities are names of one file, which is how the tests recognise a hard
// link that was really made.
FileIdentity identity_of(const fs::path& path) { return read_status(path).identity; }

// Taken from the step definitions, not typed again, because the step 3 header also serves as the
// key of a hook: a differing text would leave that hook uncalled.
const std::string STEP3_HEADER(DIGEST_GROUPS_STEP.header_line);
const std::string STEP4_HEADER(REPLACE_DUPLICATES_STEP.header_line);
const std::string STEP2_DONE_PREFIX = "初步篩選完成。發現 ";

// All four files have the same size, so step 2 counts 4 candidates, and only the hashes set
// other.jpg apart. Two duplicates of 2 MiB each are then replaced, which gives the 4.00 MB in the
// summary.
TEST(ProcessFiles, ThreeIdenticalFilesEndAsOneInodeAndASecondRunSavesNothing) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(2 * 1024 * 1024, 1);
  const auto a = normalise_path(tree.write("a.jpg", content));
  const auto b = normalise_path(tree.write("sub/b.jpg", content));
  const auto c = normalise_path(tree.write("sub/deeper/c.jpg", content));
  tree.write("other.jpg", testing::seeded_content(2 * 1024 * 1024, 2));

  testing::RecordingReporter first;
  auto options = options_for(tree.path());
  options.show_dup_d = true;
  EXPECT_EQ(process_files(options, first), RunEnd::in_order);

  EXPECT_EQ(identity_of(b), identity_of(a));
  EXPECT_EQ(identity_of(c), identity_of(a));
  EXPECT_EQ(read_status(a).link_count, 3u);
  for (const auto& path : {a, b, c}) EXPECT_EQ(testing::read_file(path), content);

  const std::string folder = tree.path().string();
  const Lines expected = {
      "處理資料夾: " + folder + "\n",
      "步驟 1/4: 開始搜尋符合條件的檔案...",
      "找到 4 個符合條件的檔案。",
      "\n步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...",
      "初步篩選完成。發現 4 個檔案存在於大小 (及日期) 相同的群組中。",
      STEP3_HEADER,
      STEP4_HEADER,
      "\n找到一組重複檔案 (共 3 個):",
      "  - [保留] " + a.string(),
      "  - [處理] " + b.string(),
      "    -> 成功取代為硬連結 (已驗證)。",
      "  - [處理] " + c.string(),
      "    -> 成功取代為硬連結 (已驗證)。",
      "\n--- 任務完成: " + tree.path().filename().string() + " ---",
      "總共處理了 2 個驗證成功的重複檔案。",
      "預估節省了 4.00 MB 的磁碟空間。",
  };
  // Compares the whole log in order, so an extra, missing or moved line fails the test as well as
  // a changed one.
  EXPECT_EQ(first.lines_without_times(), expected);
  EXPECT_EQ(first.finished_count, 1);

  // Time lines keep their shapes and places.
  ASSERT_EQ(first.lines.size(), expected.size() + 7);
  EXPECT_TRUE(std::regex_match(first.lines[0],
                               std::regex("任務開始時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  // Index 4 comes after the start time, the folder, the step header and the count. The pattern
  // accepts a duration below ten seconds only.
  EXPECT_TRUE(std::regex_match(first.lines[4],
                               std::regex("步驟 1/4: 檔案搜尋 完成於 \\d\\d:\\d\\d:\\d\\d，耗時 0:00:0\\d")));
  EXPECT_TRUE(std::regex_match(first.lines.end()[-2],
                               std::regex("任務結束時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  EXPECT_TRUE(std::regex_match(first.lines.back(), std::regex("總執行時間: \\d+:\\d\\d:\\d\\d")));

  // The run is recorded under the folder text exactly as given.
  const History history = load_history();
  ASSERT_TRUE(history.contains(folder));
  // The recorded end time must be the very text the log shows after its label. size() counts
  // bytes, as substr does, so the cut falls right behind the label's UTF-8 characters.
  EXPECT_EQ(history[folder]["end_time"], first.lines.end()[-2].substr(std::string("任務結束時間: ").size()));

  testing::RecordingReporter second;
  process_files(options_for(tree.path()), second);
  const Lines second_lines = second.lines_without_times();
  const Lines summary(second_lines.end() - 2, second_lines.end());
  // The duplicates still count as verified, but their names lead to the kept content already, so
  // nothing more is freed and the link count stays at 3.
  EXPECT_EQ(summary, (Lines{"總共處理了 2 個驗證成功的重複檔案。", "預估節省了 0.00 MB 的磁碟空間。"}));
  EXPECT_EQ(read_status(a).link_count, 3u);
}

#ifdef __linux__
// Names that lead to their kept file already are verified by their status alone: a later run
// changes nothing in their folders, even where nothing could be changed. A symbolic link to the
// kept file still becomes a link of its own.
TEST(ProcessFiles, NamesLinkedAlreadyAreVerifiedWithoutTouchingTheirFolders) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(5000, 4);
  const auto a = normalise_path(tree.write("a.jpg", content));
  const auto b = normalise_path(tree.write("sub/b.jpg", content));
  fs::create_directories(tree.path() / "links");
  const auto s = normalise_path(tree.path() / "links" / "s.jpg");
  // A relative target is resolved from the folder holding the link, so from links/ this leads to
  // a.jpg in the top folder.
  if (const auto failure = testing::make_symbolic_link(fs::path("..") / "a.jpg", s); !failure.empty())
    GTEST_SKIP() << "no symbolic links here: " << failure;
  auto options = options_for(tree.path());
  options.show_dup_d = true;
  testing::RecordingReporter first;
  // This run has to come before the flag is set, since it still needs to replace b.jpg inside sub.
  process_files(options, first);
  EXPECT_FALSE(read_own_status(s).is_symbolic_link);
  EXPECT_EQ(identity_of(s), identity_of(a));
  EXPECT_EQ(identity_of(b), identity_of(a));

  // Not even root may add or rename a name in an immutable folder.
  if (const auto failure = testing::set_immutable(tree.path() / "sub", true); !failure.empty())
    GTEST_SKIP() << "immutable flag not available here: " << failure;
  // Both readings of the folder are taken while the flag is set, because setting or clearing it
  // can itself move the change time.
  const FileStatus folder_before = read_status(tree.path() / "sub");
  testing::RecordingReporter second;
  process_files(options, second);
  const FileStatus folder_after = read_status(tree.path() / "sub");
  // Cleared before the first assertion that could leave the test, as the temporary folder cannot
  // be removed while sub is immutable.
  testing::set_immutable(tree.path() / "sub", false);
  const Lines lines = second.lines_without_times();
  const auto b_line = std::find(lines.begin(), lines.end(), "  - [處理] " + b.string());
  ASSERT_NE(b_line, lines.end());
  EXPECT_EQ(b_line[1], "    -> 成功取代為硬連結 (已驗證)。");
  EXPECT_EQ(lines.end()[-2], "總共處理了 2 個驗證成功的重複檔案。");
  // Adding, renaming or removing a name would move the folder's change time even if the names
  // ended up the same, so equal stamps show that nothing was tried and undone.
  EXPECT_EQ(folder_after.changed_stamp, folder_before.changed_stamp);
  EXPECT_EQ(identity_of(b), identity_of(a));
  EXPECT_EQ(testing::read_file(b), content);
}
#endif

#ifdef __linux__
// Where freeing a file's content does not wait on the disk (a tmpfs), duplicates are not held
// open across their rename; the run is the same.
TEST(ProcessFiles, DuplicatesOnATmpfsAreReplacedWithoutBeingHeld) {
  const fs::path shm = "/dev/shm";
  struct statfs info {};
  // The path may be missing or lie on another kind of file system, so the kernel is asked for the
  // type instead of trusting the name.
  if (::statfs(shm.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at " << shm;
  EXPECT_FALSE(frees_content_slowly(shm));
  // The process id keeps test processes running side by side apart, and the removal that follows
  // clears what an earlier process with the same id may have left.
  const fs::path tree = shm / ("fenwyrd-tmpfs-" + std::to_string(::getpid()));
  fs::remove_all(tree);
  const std::string content = testing::seeded_content(70000, 5);
  for (const char* name : {"a.jpg", "x/b.jpg", "y/c.jpg"}) {
    fs::create_directories((tree / name).parent_path());
    std::ofstream(tree / name, std::ios::binary) << content;
  }
  testing::RecordingReporter reporter;
  process_files(options_for(tree), reporter);
  const Lines lines = reporter.lines_without_times();
  EXPECT_EQ(lines.end()[-2], "總共處理了 2 個驗證成功的重複檔案。");
  for (const char* name : {"x/b.jpg", "y/c.jpg"}) {
    EXPECT_EQ(identity_of(tree / name), identity_of(tree / "a.jpg")) << name;
    EXPECT_EQ(testing::read_file(tree / name), content);
  }
  // Each regular file adds one. A total of 3 means that no temporary name stayed behind next to
  // the three files.
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 3u);
  // This tree is not a TempFolder, so it is removed by hand. The checks above are EXPECTs, which
  // let the test go on to this line after a failure.
  fs::remove_all(tree);
}
#endif

// The first three cases stop before hashing: too few files, sizes 1 and 2, and files of size 0,
// which share a size but are not counted. In the last case both files hold 2 bytes, so they pass
// step 2 and only their hashes differ; that run alone reaches the closing summary.
TEST(ProcessFiles, EarlyExitsEndTheRunInOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    Lines tail;  // the lines after the step-1 count
  } cases[] = {
      {"one file", {{"a.jpg", "x"}}, {"檔案數量不足，無需比較。"}},
      {"different sizes",
       {{"a.jpg", "x"}, {"b.jpg", "yy"}},
       {"\n步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...",
        "初步篩選完成。發現 0 個檔案存在於大小 (及日期) 相同的群組中。", "未發現任何潛在重複檔案。"}},
      {"empty files are never candidates",
       {{"a.jpg", ""}, {"b.jpg", ""}, {"c.png", ""}},
       {"\n步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...",
        "初步篩選完成。發現 0 個檔案存在於大小 (及日期) 相同的群組中。", "未發現任何潛在重複檔案。"}},
      {"same size, other content",
       {{"a.jpg", "xx"}, {"b.jpg", "yy"}},
       {"\n步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...",
        "初步篩選完成。發現 2 個檔案存在於大小 (及日期) 相同的群組中。", STEP3_HEADER, STEP4_HEADER, "",
        "總共處理了 0 個驗證成功的重複檔案。", "預估節省了 0.00 MB 的磁碟空間。"}},
  };
  for (const auto& c : cases) {
    testing::TempFolder tree;
    for (const auto& [name, content] : c.files) tree.write(name, content);
    testing::RecordingReporter reporter;
    EXPECT_EQ(process_files(options_for(tree.path()), reporter), RunEnd::in_order);
    Lines expected = {"處理資料夾: " + tree.path().string() + "\n", "步驟 1/4: 開始搜尋符合條件的檔案...",
                      "找到 " + std::to_string(c.files.size()) + " 個符合條件的檔案。"};
    // An empty text in a tail stands for the completion line. That line contains the temporary
    // folder's name, which is not known when the table is written.
    for (const auto& line : c.tail)
      expected.push_back(line.empty() ? "\n--- 任務完成: " + tree.path().filename().string() + " ---" : line);
    EXPECT_EQ(reporter.lines_without_times(), expected) << c.name;
    EXPECT_EQ(reporter.finished_count, 1) << c.name;
    // A run that stops early is still recorded in the history.
    EXPECT_TRUE(load_history().contains(tree.path().string())) << c.name;
  }
}

// A missing folder is no failure of the run: it counts as zero files and ends with the same line
// as a folder with too few.
TEST(ProcessFiles, AFolderThatCannotBeListedFindsNothing) {
  testing::TempFolder tree;
  testing::RecordingReporter reporter;
  auto options = options_for(tree.path() / "missing");
  process_files(options, reporter);
  EXPECT_EQ(reporter.lines_without_times(),
            (Lines{"處理資料夾: " + options.directory + "\n", "步驟 1/4: 開始搜尋符合條件的檔案...",
                   "找到 0 個符合條件的檔案。", "檔案數量不足，無需比較。"}));
}

// Times are cut to whole seconds, not rounded. 100.2 and 100.9 both become 100 and match, while
// 100.9 and 101.0 are only a tenth apart but fall in different seconds. Rounding to the nearest
// second would reverse both results.
TEST(ProcessFiles, StrictDatesCompareWholeSeconds) {
  // Goes through the system clock because the file clock may count from another starting point.
  const auto at = [](double seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
  };
  const struct {
    double first, second;
    std::uint64_t candidates;
  } cases[] = {{100.2, 100.9, 2}, {100.9, 101.0, 0}, {100.0, 100.0, 2}};
  for (const auto& c : cases) {
    testing::TempFolder tree;
    fs::last_write_time(tree.write("a.jpg", "same"), at(c.first));
    fs::last_write_time(tree.write("b.jpg", "same"), at(c.second));
    testing::RecordingReporter reporter;
    auto options = options_for(tree.path());
    options.compare_dates = true;
    process_files(options, reporter);
    const auto lines = reporter.lines_without_times();
    // The notice of strict mode takes index 4, right after the step 2 header, and so moves the
    // step's result to index 5.
    EXPECT_EQ(lines[4], ">> 已啟用嚴格日期比對模式 <<");
    EXPECT_EQ(lines[5],
              STEP2_DONE_PREFIX + std::to_string(c.candidates) + " 個檔案存在於大小 (及日期) 相同的群組中。")
        << c.first << " " << c.second;
  }
}

TEST(ProcessFiles, AFileThatVanishesBeforeHashingIsReportedAndCounted) {
  testing::TempFolder tree;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) tree.write(name, "same");
  testing::HookedReporter reporter;
  // The hook runs when the step 3 header is logged: 3.jpg has been counted as a candidate by then
  // but not yet hashed.
  reporter.hooks[STEP3_HEADER] = [&] { fs::remove(tree.path() / "3.jpg"); };
  auto options = options_for(tree.path());
  options.show_hash_p = true;
  process_files(options, reporter);

  const auto lines = reporter.lines_without_times();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("錯誤：無法計算雜湊值 ");
  });
  ASSERT_NE(error, lines.end());
  // Only the start of the line is compared, since the system's own message follows the path.
  EXPECT_TRUE(error->starts_with("錯誤：無法計算雜湊值 " + (tree.path() / "3.jpg").string() + ": "))
      << *error;
  // The file that could not be read still counts as done, so progress ends at 5/5 and not at 4/5.
  EXPECT_EQ(reporter.progress_lines.back(), "正在計算雜湊值: 5/5");
  EXPECT_EQ(reporter.progress_lines.size(), 5u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "雜湊值計算完成: 5/5"), lines.end());
  EXPECT_EQ(reporter.progress.back(), std::make_pair(std::uint64_t{5}, std::uint64_t{5}));
  // The four files that are left become names of one file; the failure of 3.jpg does not hold back
  // the rest of its group.
  EXPECT_EQ(read_status(tree.path() / "1.jpg").link_count, 4u);
}

// The kept name and its duplicate lead to the same file here. Putting a link to link.jpg itself in
// the target's place would leave a symbolic link that points at its own name, with the content
// gone. The target counts as verified and saves nothing.
TEST(ProcessFiles, AKeptSymbolicLinkListedFirstLeavesItsTargetInPlace) {
  testing::TempFolder tree;
  const auto target = tree.write("sub/target.jpg", "content");
  // The folder's own files come first, so the link is the kept file.
  if (const auto failure = testing::make_symbolic_link(target, tree.path() / "link.jpg"); !failure.empty())
    GTEST_SKIP() << "no symbolic links here: " << failure;
  testing::RecordingReporter reporter;
  auto options = options_for(tree.path());
  options.show_dup_d = true;
  process_files(options, reporter);
  EXPECT_EQ(testing::read_file(target), "content");
  EXPECT_TRUE(fs::is_symlink(tree.path() / "link.jpg"));
  const auto lines = reporter.lines_without_times();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  - [保留] " + (tree.path() / "link.jpg").string()),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    -> 成功取代為硬連結 (已驗證)。"), lines.end());
  EXPECT_EQ(lines.end()[-2], "總共處理了 1 個驗證成功的重複檔案。");
  EXPECT_EQ(lines.back(), "預估節省了 0.00 MB 的磁碟空間。");
}

// A duplicate path that is itself a symbolic link frees nothing when it is replaced: its target
// keeps the content, inside the tree or outside it.
TEST(ProcessFiles, ReplacingASymbolicLinkSavesNothing) {
  constexpr std::size_t MIB = 1024 * 1024;
  const std::string content = testing::seeded_content(MIB, 3);
  {
    SCOPED_TRACE("link to a file of the tree, which is replaced too");
    testing::TempFolder tree;
    tree.write("K.pdf", content);
    const auto target = tree.write("d/e/B.pdf", content);
    // The folder's own files come first: K is kept, then the link, then its target.
    if (const auto failure = testing::make_symbolic_link("e/B.pdf", tree.path() / "d" / "S.pdf");
        !failure.empty())
      GTEST_SKIP() << "no symbolic links here: " << failure;
    testing::RecordingReporter reporter;
    process_files(options_for(tree.path()), reporter);
    EXPECT_EQ(identity_of(target), identity_of(tree.path() / "K.pdf"));
    // K.pdf, S.pdf and B.pdf are now three names of one file. Two replacements are counted, but
    // only B.pdf held a MiB of its own, hence 1.00 MB and not 2.00.
    EXPECT_EQ(read_status(target).link_count, 3u);
    const auto lines = reporter.lines_without_times();
    EXPECT_EQ(lines.end()[-2], "總共處理了 2 個驗證成功的重複檔案。");
    EXPECT_EQ(lines.back(), "預估節省了 1.00 MB 的磁碟空間。");
  }
  {
    SCOPED_TRACE("link to a file outside the tree");
    testing::TempFolder base;
    base.write("tree/K.pdf", content);
    const auto outside = base.write("outside/X.pdf", content);
    // The link goes one folder deeper than K.pdf, so that K.pdf is listed first and becomes the
    // kept file.
    fs::create_directories(base.path() / "tree" / "sub");
    if (const auto failure = testing::make_symbolic_link(fs::path("..") / ".." / "outside" / "X.pdf",
                                                         base.path() / "tree" / "sub" / "S.pdf");
        !failure.empty())
      GTEST_SKIP() << "no symbolic links here: " << failure;
    testing::RecordingReporter reporter;
    process_files(options_for(base.path() / "tree"), reporter);
    EXPECT_EQ(identity_of(base.path() / "tree" / "sub" / "S.pdf"),
              identity_of(base.path() / "tree" / "K.pdf"));
    EXPECT_EQ(testing::read_file(outside), content);
    // A count of 1 shows that the outside file was not drawn into the group: only the link's own
    // name was replaced.
    EXPECT_EQ(read_status(outside).link_count, 1u);
    const auto lines = reporter.lines_without_times();
    EXPECT_EQ(lines.end()[-2], "總共處理了 1 個驗證成功的重複檔案。");
    EXPECT_EQ(lines.back(), "預估節省了 0.00 MB 的磁碟空間。");
  }
}

// A changed duplicate spoils only its own replacement, so its error appears once. A changed kept
// file spoils the replacement of both duplicates, so the same error, naming the kept file, appears
// twice.
TEST(ProcessFiles, AFileChangedAfterComparisonIsNeverReplaced) {
  const struct {
    const char* name;
    std::size_t changed;  // position in the group of the file rewritten between hashing and replacing
    bool in_place;        // same file, old modification time put back (as cp -p does)
    int changed_lines;
  } cases[] = {
      {"duplicate rewritten", 1, false, 1},
      {"kept file rewritten", 0, false, 2},
      {"duplicate rewritten in place, time restored", 1, true, 1},
      {"kept file rewritten in place, time restored", 0, true, 2},
  };
  for (const auto& c : cases) {
    testing::TempFolder tree;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) tree.write(name, "same");
    // The kept file is the first one listed, and a folder need not list its names alphabetically,
    // so the position is looked up in the real listing order.
    const auto changed = tree.path() / testing::listing_order(tree.path())[c.changed];
    const FileIdentity changed_identity = identity_of(changed);
    testing::HookedReporter reporter;
    reporter.after_hashing = [&] {
      // Same size, so only the modification time, the identity or the change time can tell.
      const auto modified = fs::last_write_time(changed);
      // Removing the file first makes the rewrite a new file; without that, the same file is
      // overwritten and keeps its identity.
      if (!c.in_place) fs::remove(changed);
      tree.write(changed.filename(), "SAME");
      // With the old time put back, size, identity and modification time all match the earlier
      // reading. Only the change time still differs, because setting the modification time does
      // not restore it.
      if (c.in_place) fs::last_write_time(changed, modified);
    };
    auto options = options_for(tree.path());
    options.show_dup_d = true;
    process_files(options, reporter);

    const auto lines = reporter.lines_without_times();
    const std::string changed_line = "    -> 錯誤：處理失敗: 檔案在比對後已被修改: " + changed.string();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), changed_line), c.changed_lines) << c.name;
    // The new content must survive, and a link count of 1 shows that the file was neither replaced
    // nor used as the source of a link.
    EXPECT_EQ(testing::read_file(changed), "SAME") << c.name;
    EXPECT_EQ(read_status(changed).link_count, 1u) << c.name;
    if (c.in_place) {
      EXPECT_EQ(identity_of(changed), changed_identity) << c.name;
    }
  }
}

#ifdef __linux__
// The refused file comes second in the listing, ahead of the last duplicate, so the link made for
// that last one shows that the run went on after the error.
TEST(ProcessFiles, ADuplicateThatCannotBeReplacedStaysAndTheRunGoesOn) {
  testing::TempFolder tree;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) tree.write(name, "same");
  const auto order = testing::listing_order(tree.path());
  const auto kept = tree.path() / order[0];
  const auto refused = tree.path() / order[1];
  const auto linked = tree.path() / order[2];
  if (const auto failure = testing::set_immutable(refused, true); !failure.empty())
    GTEST_SKIP() << "immutable flag not available here: " << failure;
  const FileIdentity refused_before = identity_of(refused);
  testing::RecordingReporter reporter;
  auto options = options_for(tree.path());
  options.show_dup_d = true;
  process_files(options, reporter);
  // Cleared before the checks, because an immutable file would keep the temporary folder from
  // being removed.
  testing::set_immutable(refused, false);

  EXPECT_EQ(identity_of(refused), refused_before);
  EXPECT_EQ(testing::read_file(refused), "same");
  EXPECT_EQ(identity_of(linked), identity_of(kept));
  // A replacement that fails must not leave its temporary link behind in the folder.
  for (const auto& entry : fs::directory_iterator(tree.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".fenwyrd-link-")) << entry.path();
  const auto lines = reporter.lines_without_times();
  const auto refused_line = std::find(lines.begin(), lines.end(), "  - [處理] " + refused.string());
  ASSERT_NE(refused_line, lines.end());
  EXPECT_TRUE(refused_line[1].starts_with("    -> 錯誤：處理失敗: ")) << refused_line[1];
  EXPECT_EQ(lines.end()[-2], "總共處理了 1 個驗證成功的重複檔案。");
}
#endif

// A front end that fails while the run reports progress.
class FailingReporter : public testing::RecordingReporter {
 public:
  // Throws at the first report of progress, which comes before any duplicate is replaced.
  void update_progress(std::uint64_t, std::uint64_t) override { throw std::runtime_error("the bar is gone"); }
};

TEST(ProcessFiles, AFailureInsideTheRunStillEndsItInOrder) {
  testing::TempFolder tree;
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  FailingReporter reporter;
  // The failure comes back as a result and does not escape as an exception. The closing time
  // lines, the single call that ends the run and the history entry must all still follow.
  EXPECT_EQ(process_files(options_for(tree.path()), reporter), RunEnd::failed);
  const auto& lines = reporter.lines;
  const auto failure = std::find(lines.begin(), lines.end(), "\n發生嚴重錯誤，任務終止:");
  ASSERT_NE(failure, lines.end());
  ASSERT_LT(failure + 1, lines.end());
  const std::string& report = failure[1];
  // The report is one log entry that may hold more text before its end, so only the closing part
  // with the exception's type and message is compared.
  EXPECT_TRUE(report.ends_with("std::runtime_error: the bar is gone\n")) << report;
  EXPECT_TRUE(lines.end()[-2].starts_with("任務結束時間: "));
  EXPECT_TRUE(lines.back().starts_with("總執行時間: "));
  EXPECT_EQ(reporter.finished_count, 1);
  EXPECT_TRUE(load_history().contains(tree.path().string()));
  EXPECT_EQ(read_status(tree.path() / "b.jpg").link_count, 1u) << "nothing was replaced";
}

TEST(ProcessFiles, AFolderTextThatCannotBeRecordedStillFinishesTheRun) {
  testing::TempFolder tree;
  testing::RecordingReporter reporter;
  ScanOptions options = options_for(tree.path());
  // The byte 0xFF occurs nowhere in UTF-8, while JSON text has to be UTF-8. Whatever becomes of
  // the history entry, the run must still reach its last line.
  options.directory += "/\xff";
  process_files(options, reporter);
  EXPECT_EQ(reporter.finished_count, 1);
  EXPECT_TRUE(reporter.lines.back().starts_with("總執行時間: "));
}

// The folder text is read once for the whole run: its path is the folder walked, and the log,
// the report and the history show it with each byte that is not UTF-8 as U+FFFD.
TEST(ProcessFiles, TheFolderTextGoesToTheWalkTheLogTheReportAndTheHistoryAsOneValue) {
  const std::string FFFD = "\xEF\xBF\xBD";
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  // The literal with the stray byte is written in two pieces because a hex escape takes in every
  // hex digit that follows, and the letter b is one.
  const struct {
    const char* name;
    std::string folder;  // the last component of the folder text
    std::string ending;  // what the entry held after it
    // Each bad byte gives one U+FFFD: the four Big5 bytes show as four of them, and the stray byte
    // as one between a and b.
    std::string shown;   // the folder as the log shows it
    bool utf8;
  } cases[] = {
      {"plain", "photos", "", "photos", true},
      {"Chinese with a space", "相片 2024", "", "相片 2024", true},
      {"Big5", "\xA4\xA4\xA4\xE5", "", FFFD + FFFD + FFFD + FFFD, false},
      {"a stray byte",
       "a\xff"
       "b",
       "", "a" + FFFD + "b", false},
      {"trailing separator", "相片", separator, "相片", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tree;
    const std::string text = tree.path().string() + separator + c.folder + c.ending;
    // The files are written through the path made from the same text that the run is given, so the
    // original bytes decide which folder is meant.
    const fs::path folder = path_from_text(text);
    const std::string content = testing::seeded_content(3000, 6);
    for (const char* name : {"a.jpg", "sub/b.jpg"}) {
      fs::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary) << content;
    }
    // Where the shown name is a name of its own, its files are not the run's.
    const fs::path shown_folder = tree.path() / fs::path(c.shown);
    // For a name that is valid UTF-8 the shown folder is the real one and exists already. For the
    // others it is a separate folder, which gets a file with the same content to reveal a run that
    // follows the shown text.
    const bool shown_elsewhere = !fs::exists(shown_folder);
    if (shown_elsewhere) {
      fs::create_directories(shown_folder);
      std::ofstream(shown_folder / "c.jpg", std::ios::binary) << content;
    }
    testing::RecordingReporter reporter;
    ScanOptions options = options_for(tree.path());
    options.directory = text;
    options.keep_report = true;
    EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);

    EXPECT_EQ(identity_of(folder / "sub" / "b.jpg"), identity_of(folder / "a.jpg"));
    if (shown_elsewhere) {
      EXPECT_EQ(read_status(shown_folder / "c.jpg").link_count, 1u);
    }
    const std::string shown_text = tree.path().string() + separator + c.shown + c.ending;
    const Lines lines = reporter.lines_without_times();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "處理資料夾: " + shown_text + "\n");
    // A path that ends in a separator has an empty last component, so the completion line then
    // names nothing.
    EXPECT_EQ(lines.end()[-3], "\n--- 任務完成: " + (c.ending.empty() ? c.shown : "") + " ---");
    ASSERT_EQ(reporter.reports.size(), 1u);
    const auto report = nlohmann::json::parse(reporter.reports[0]);
    EXPECT_EQ(report["folder"], shown_text);
    // The field is present only when bytes were replaced; a folder text in valid UTF-8 leaves it
    // out altogether.
    EXPECT_EQ(report.contains("folder_not_utf8"), !c.utf8);
    if (!c.utf8) {
      EXPECT_EQ(report["folder_not_utf8"], true);
    }
    const History history = load_history();
    ASSERT_TRUE(history.contains(shown_text));
    // The history is keyed by the shown text, yet looking it up with the original bytes must find
    // the same entry.
    EXPECT_EQ(previous_run_time(history, text), history[shown_text]["end_time"].get<std::string>());
  }
}

}  // namespace
}  // namespace fenwyrd
