#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/run_steps.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/bytes_read.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BIG = 3 * HASH_BLOCK_SIZE + 123;  // more than two blocks: edge keys are compared first

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

std::string with_byte_flipped(std::string content, std::size_t at) {
  content[at] = static_cast<char>(content[at] ^ 0x5a);
  return content;
}

// A fixed time, so that two trees built a moment apart group alike when dates are compared.
void set_seconds(const fs::path& path, int seconds) {
  const std::chrono::sys_seconds time{std::chrono::seconds(1'600'000'000 + seconds)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
}

// Duplicates, files of one size that differ in the first, the last or a middle byte, and files
// that vanish or become folders once step 2 has sized them.
void build_tree(const testing::TempFolder& tree) {
  const std::string small = testing::seeded_content(5000, 1);
  for (const char* name : {"a/one.jpg", "b/one.jpg", "c/one.jpg", "a/gone.jpg"}) tree.write(name, small);
  const std::string pair = testing::seeded_content(7000, 2);
  for (const char* name : {"b/pair.png", "c/pair.png", "a/swapped.png"}) tree.write(name, pair);
  tree.write("c/other.png", testing::seeded_content(7000, 3));
  const std::string block = testing::seeded_content(HASH_BLOCK_SIZE, 4);
  for (const char* name : {"a/block.pdf", "c/block.pdf"}) tree.write(name, block);

  const std::string big = testing::seeded_content(BIG, 10);
  for (const char* name : {"v/copy1.mp4", "w/copy2.mp4", "v/copy3.mp4", "v/gone.mp4", "w/swapped.mp4"})
    tree.write(name, big);
  tree.write("w/first.mp4", with_byte_flipped(big, 0));
  tree.write("v/last.mp4", with_byte_flipped(big, BIG - 1));
  const std::string middle = with_byte_flipped(big, BIG / 2);
  tree.write("w/middle1.mp4", middle);
  tree.write("v/middle2.mp4", middle);
  tree.write("v/lonely_size.mp4", testing::seeded_content(BIG + 1, 11));
  tree.write("v/lonely_size_too.mp4", testing::seeded_content(BIG + 1, 12));

  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    if (entry.is_regular_file()) set_seconds(entry.path(), 30);
  // With dates compared, the copies fall in two groups of one size and still end as one digest.
  for (const char* name : {"v/copy1.mp4", "w/copy2.mp4", "w/first.mp4", "w/middle1.mp4"})
    set_seconds(tree.path() / name, 10);
  for (const char* name : {"v/copy3.mp4", "v/gone.mp4", "w/swapped.mp4", "v/last.mp4", "v/middle2.mp4"})
    set_seconds(tree.path() / name, 20);
}

// What happens between step 2 and step 3.
void change_tree(const testing::TempFolder& tree) {
  fs::remove(tree.path() / "a/gone.jpg");
  fs::remove(tree.path() / "v/gone.mp4");
  for (const char* name : {"a/swapped.png", "w/swapped.mp4"}) {
    fs::remove(tree.path() / name);
    fs::create_directory(tree.path() / name);
  }
}

// Step 3 as one loop over the candidates, hashing each file whole: the behaviour to keep.
DigestGroups hash_one_after_another(const CandidateGroups& candidates, bool show_hash_p,
                                    RunReporter& reporter) {
  const std::uint64_t count = candidates.candidate_count();
  reporter.log(std::string(DIGEST_GROUPS_STEP.header_line));
  reporter.update_progress(0, count);
  DigestGroups hashes;
  std::map<Digest, std::size_t> group_of_digest;
  for (std::size_t position = 0; position < count; ++position) {
    const Candidate candidate = candidates.candidate(position);
    try {
      const Digest digest = file_digest(candidate.path);
      const auto [found, added] = group_of_digest.try_emplace(digest, hashes.size());
      if (added) hashes.push_back({digest, {}});
      hashes[found->second].files.push_back(candidate);
    } catch (const std::exception& error) {
      reporter.log("錯誤：無法計算雜湊值 " + path_display_text(candidate.path) + ": " + error.what());
    }
    reporter.update_progress(position + 1, count);
    if (show_hash_p)
      reporter.log_progress("正在計算雜湊值: " + std::to_string(position + 1) + "/" + std::to_string(count));
  }
  if (show_hash_p) reporter.log("雜湊值計算完成: " + std::to_string(count) + "/" + std::to_string(count));
  std::erase_if(hashes, [](const DigestGroup& group) { return group.files.size() < 2; });
  return hashes;
}

// The digest recorded for a group of paths of one file that was not read.
constexpr const char* UNREAD = "(one file, not read)";

struct RunRecord {
  std::vector<std::string> lines, progress_lines;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // digest, relative paths
  std::set<std::set<std::string>> names_sharing_a_file;
  std::map<std::string, std::string> contents;
};

using TreeChange = void (*)(const testing::TempFolder&);

// Steps 1 to 4 over a fresh tree, step 3 done by the given function.
template <typename Step3>
RunRecord run_over_fresh_tree(bool compare_dates, Step3 step3, TreeChange build = build_tree,
                              TreeChange change = change_tree) {
  testing::TempFolder tree;
  build(tree);
  testing::RecordingReporter reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, compare_dates, reporter);
  change(tree);
  const DigestGroups hashes = step3(candidates, reporter);
  replace_duplicates(hashes, true, reporter);

  RunRecord record;
  const auto relative = [&](const fs::path& path) {
    return path.lexically_relative(tree.path()).generic_string();
  };
  const std::string root = tree.path().string();
  // The tree's own folder differs from run to run; the lines name it as ROOT.
  for (auto line : reporter.lines) {
    for (std::size_t at; (at = line.find(root)) != std::string::npos;) line.replace(at, root.size(), "ROOT");
    record.lines.push_back(line);
  }
  record.progress_lines = reporter.progress_lines;
  record.progress = reporter.progress;
  for (const auto& group : hashes) {
    std::vector<std::string> names;
    for (const auto& file : group.files) names.push_back(relative(file.path));
    record.groups.emplace_back(group.digest_known ? digest_hex_text(group.digest) : UNREAD, names);
  }
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::set<std::string>> names_of_file;
  for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
    if (!entry.is_regular_file()) continue;
    const FileStatus status = read_status(entry.path());
    names_of_file[{status.identity.device, status.identity.file_id}].insert(relative(entry.path()));
    record.contents[relative(entry.path())] = testing::read_file(entry.path());
  }
  for (const auto& [identity, names] : names_of_file) record.names_sharing_a_file.insert(names);
  return record;
}

// The same groups in the same order; a group left unread has no digest to compare.
void expect_same_groups(const RunRecord& got, const RunRecord& expected) {
  ASSERT_EQ(got.groups.size(), expected.groups.size());
  for (std::size_t i = 0; i < got.groups.size(); ++i) {
    EXPECT_EQ(got.groups[i].second, expected.groups[i].second);
    if (got.groups[i].first != UNREAD) {
      EXPECT_EQ(got.groups[i].first, expected.groups[i].first);
    }
  }
}

std::size_t unread_groups(const RunRecord& record) {
  return static_cast<std::size_t>(std::count_if(record.groups.begin(), record.groups.end(),
                                                [](const auto& group) { return group.first == UNREAD; }));
}

class ParallelHashing : public ::testing::TestWithParam<bool> {};

TEST_P(ParallelHashing, LogsProgressAndGroupsAsHashingOneFileAfterAnother) {
  const bool compare_dates = GetParam();
  const RunRecord expected =
      run_over_fresh_tree(compare_dates, [](const CandidateGroups& candidates, RunReporter& reporter) {
        return hash_one_after_another(candidates, true, reporter);
      });
  // The error lines of the vanished and swapped files are part of what must stay in place.
  std::size_t error_lines = 0;
  const std::string error_start =
      "錯誤：無法計算雜湊值 ROOT" +
      std::string(1, static_cast<char>(std::filesystem::path::preferred_separator));
  for (const auto& line : expected.lines) error_lines += line.starts_with(error_start);
  ASSERT_EQ(error_lines, 4u);
  ASSERT_GE(expected.groups.size(), 4u);

  for (const unsigned threads : {1u, 3u, 16u}) {
    SCOPED_TRACE("hashing threads: " + std::to_string(threads));
    const RunRecord parallel =
        run_over_fresh_tree(compare_dates, [&](const CandidateGroups& candidates, RunReporter& reporter) {
          return digest_groups(candidates, true, reporter, threads);
        });
    EXPECT_EQ(parallel.lines, expected.lines);
    EXPECT_EQ(parallel.progress, expected.progress);
    EXPECT_EQ(parallel.progress_lines, expected.progress_lines);
    expect_same_groups(parallel, expected);
    EXPECT_EQ(parallel.names_sharing_a_file, expected.names_sharing_a_file);
    EXPECT_EQ(parallel.contents, expected.contents);
  }
}

INSTANTIATE_TEST_SUITE_P(BySizeAndByDate, ParallelHashing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DatesCompared" : "SizesOnly"; });

void add_links(const testing::TempFolder& tree, const char* existing,
               std::initializer_list<const char*> names) {
  for (const char* name : names) {
    fs::create_directories((tree.path() / name).parent_path());
    fs::create_hard_link(tree.path() / existing, tree.path() / name);
  }
}

// Paths that share one file, in every kind of group: beside other files of their size, alone in
// their size, among files compared by edge keys first, and in a group of one file only.
void build_linked_tree(const testing::TempFolder& tree) {
  const std::string small = testing::seeded_content(3000, 30);
  tree.write("a/small.jpg", small);
  add_links(tree, "a/small.jpg", {"b/small1.jpg", "c/small2.jpg", "b/small3.jpg", "c/small_gone.jpg"});
  tree.write("c/small_copy.jpg", small);
  tree.write("c/small_other.jpg", testing::seeded_content(3000, 31));
  tree.write("b/alone.png", testing::seeded_content(4000, 32));
  add_links(tree, "b/alone.png", {"a/alone1.png", "c/alone2.png", "a/alone_swapped.png"});

  const std::string big = testing::seeded_content(BIG, 33);
  tree.write("v/big.mp4", big);
  add_links(tree, "v/big.mp4", {"w/big1.mp4", "v/big2.mp4"});
  tree.write("w/big_copy.mp4", big);
  tree.write("w/big_last.mp4", with_byte_flipped(big, BIG - 1));
  add_links(tree, "w/big_last.mp4", {"v/big_last1.mp4"});
  tree.write("v/big_middle.mp4", with_byte_flipped(big, BIG / 2));
  tree.write("v/big_single.mp4", testing::seeded_content(BIG, 34));
  // Its first path vanishes: the others must be read themselves.
  tree.write("w/root_gone.mp4", testing::seeded_content(BIG + 1, 35));
  add_links(tree, "w/root_gone.mp4", {"v/root_gone1.mp4", "v/root_gone2.mp4"});
  tree.write("v/one_file.pdf", testing::seeded_content(BIG + 2, 36));
  add_links(tree, "v/one_file.pdf", {"w/one_file1.pdf", "w/one_file2.pdf", "v/one_file3.pdf"});
  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    if (entry.is_regular_file()) set_seconds(entry.path(), 40);
}

// Between step 2 and step 3: a path of a file vanishes, another now names a different file of the
// same size, and the first path of another file becomes a folder.
void change_linked_tree(const testing::TempFolder& tree) {
  fs::remove(tree.path() / "c/small_gone.jpg");
  fs::remove(tree.path() / "a/alone_swapped.png");
  tree.write("a/alone_swapped.png", testing::seeded_content(4000, 37));
  fs::remove(tree.path() / "w/root_gone.mp4");
  fs::create_directory(tree.path() / "w/root_gone.mp4");
}

TEST(SharedFiles, PathsOfOneFileLogAndGroupAsHashingEachPath) {
  for (const bool compare_dates : {false, true}) {
    SCOPED_TRACE(compare_dates ? "dates compared" : "sizes only");
    const RunRecord expected = run_over_fresh_tree(
        compare_dates,
        [](const CandidateGroups& candidates, RunReporter& reporter) {
          return hash_one_after_another(candidates, true, reporter);
        },
        build_linked_tree, change_linked_tree);
    std::size_t error_lines = 0;
    for (const auto& line : expected.lines) error_lines += line.starts_with("錯誤：無法計算雜湊值 ");
    ASSERT_EQ(error_lines, 2u);
    ASSERT_GE(expected.groups.size(), 5u);
    // Asked for every digest, the groups of one file are read too and carry theirs.
    for (const auto& [threads, every_digest] :
         {std::pair{1u, false}, {3u, false}, {16u, false}, {3u, true}}) {
      SCOPED_TRACE("hashing threads: " + std::to_string(threads) + (every_digest ? ", every digest" : ""));
      const RunRecord shared = run_over_fresh_tree(
          compare_dates,
          [&](const CandidateGroups& candidates, RunReporter& reporter) {
            return digest_groups(candidates, true, reporter, threads, every_digest);
          },
          build_linked_tree, change_linked_tree);
      EXPECT_EQ(shared.lines, expected.lines);
      EXPECT_EQ(shared.progress, expected.progress);
      EXPECT_EQ(shared.progress_lines, expected.progress_lines);
      expect_same_groups(shared, expected);
      // The files of a size of their own, and those set apart by their edge keys, are left unread.
      if (every_digest)
        EXPECT_EQ(unread_groups(shared), 0u);
      else
        EXPECT_GE(unread_groups(shared), 2u);
      EXPECT_EQ(shared.names_sharing_a_file, expected.names_sharing_a_file);
      EXPECT_EQ(shared.contents, expected.contents);
    }
  }
}

// Step 4 works on several groups at once; its log must still read group after group.
TEST(ParallelReplacement, LogsEveryGroupInOrderWithItsOwnFailures) {
  testing::TempFolder tree;
  constexpr int GROUPS = 300;
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 0; copy < 3; ++copy)
      tree.write(
          "d" + std::to_string((group + copy) % 17) + "/g" + std::to_string(group) + "_" +
              std::to_string(copy) + ".jpg",
          testing::seeded_content(100 + static_cast<std::size_t>(group), static_cast<std::uint32_t>(group)));
  testing::RecordingReporter reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, false, reporter);
  const DigestGroups hashes = digest_groups(candidates, false, reporter);
  ASSERT_EQ(hashes.size(), static_cast<std::size_t>(GROUPS));
  // Every seventh group loses a duplicate between hashing and replacing.
  std::set<fs::path> vanished;
  for (std::size_t group = 0; group < hashes.size(); group += 7) {
    vanished.insert(hashes[group].files[1].path);
    fs::remove(hashes[group].files[1].path);
  }

  std::vector<std::string> expected = {std::string(REPLACE_DUPLICATES_STEP.header_line)};
  for (const auto& group : hashes) {
    expected.push_back("\n找到一組重複檔案 (共 3 個):");
    expected.push_back("  - [保留] " + path_display_text(group.files[0].path));
    for (std::size_t i = 1; i < group.files.size(); ++i) {
      expected.push_back("  - [處理] " + path_display_text(group.files[i].path));
      std::string missing;  // the platform's own words for a file that is gone
      try {
        read_status(group.files[i].path);
      } catch (const FileSystemError& error) {
        missing = error.what();
      }
      expected.push_back(vanished.contains(group.files[i].path) ? "    -> 錯誤：處理失敗: " + missing
                                                                : "    -> 成功取代為硬連結 (已驗證)。");
    }
  }
  reporter.lines.clear();
  const ReplacementSummary summary = replace_duplicates(hashes, true, reporter);
  EXPECT_EQ(reporter.lines, expected);
  EXPECT_EQ(summary.duplicates_found, 2 * GROUPS - vanished.size());
  for (const auto& group : hashes) {
    for (const auto& file : group.files) {
      if (vanished.contains(file.path)) continue;
      EXPECT_EQ(read_status(file.path).identity, read_status(group.files[0].path).identity) << file.path;
    }
  }
}

// Groups held by positions are spelled out only in their turn: the same groups, log and links.
TEST(ParallelReplacement, GroupsHeldByPositionsReplaceAsSpelledOutGroups) {
  testing::TempFolder tree;
  constexpr int GROUPS = 40;
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 0; copy < 2 + group % 3; ++copy)
      tree.write("d" + std::to_string(copy) + "/g" + std::to_string(group) + ".jpg",
                 testing::seeded_content(100 + static_cast<std::size_t>(group % 5),
                                         static_cast<std::uint32_t>(group)));
  testing::RecordingReporter reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, false, reporter);
  const DigestGroups spelled = digest_groups(candidates, false, reporter);
  const DigestGroups by_position = digest_groups_by_position(candidates, false, reporter);
  ASSERT_EQ(by_position.size(), spelled.size());
  std::vector<std::string> expected = {std::string(REPLACE_DUPLICATES_STEP.header_line)};
  for (std::size_t group = 0; group < spelled.size(); ++group) {
    EXPECT_TRUE(by_position[group].files.empty());
    ASSERT_EQ(by_position[group].file_count(), spelled[group].files.size());
    EXPECT_EQ(by_position[group].digest, spelled[group].digest);
    const DigestGroup again = spelled_out(by_position[group]);
    for (std::size_t file = 0; file < again.files.size(); ++file)
      EXPECT_EQ(again.files[file].path, spelled[group].files[file].path);
    expected.push_back("\n找到一組重複檔案 (共 " + std::to_string(again.files.size()) + " 個):");
    expected.push_back("  - [保留] " + path_display_text(again.files[0].path));
    for (std::size_t file = 1; file < again.files.size(); ++file) {
      expected.push_back("  - [處理] " + path_display_text(again.files[file].path));
      expected.push_back("    -> 成功取代為硬連結 (已驗證)。");
    }
  }
  reporter.lines.clear();
  replace_duplicates(by_position, true, reporter);
  EXPECT_EQ(reporter.lines, expected);
  for (const DigestGroup& group : spelled)
    for (const Candidate& file : group.files)
      EXPECT_EQ(read_status(file.path).identity, read_status(group.files[0].path).identity) << file.path;
}

#ifdef __linux__
TEST(EdgeKeys, FilesThatDifferInTheirFirstOrLastBlockAreNeverReadWhole) {
  testing::TempFolder tree;
  constexpr std::size_t SIZE = 8 * 1024 * 1024;
  const std::string content = testing::seeded_content(SIZE, 20);
  tree.write("copy1.mp4", content);
  tree.write("copy2.mp4", content);
  tree.write("first.mp4", with_byte_flipped(content, 10));
  tree.write("last.mp4", with_byte_flipped(content, SIZE - 10));
  tree.write("second_block.mp4", with_byte_flipped(content, HASH_BLOCK_SIZE + 10));
  testing::RecordingReporter reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, false, reporter);
  ASSERT_EQ(candidates.candidate_count(), 5u);

  const std::uint64_t before = testing::bytes_read_by_this_process();
  const DigestGroups hashes = digest_groups(candidates, false, reporter, 4);
  const std::uint64_t read = testing::bytes_read_by_this_process() - before;
  // Two blocks of each file, the first file's ahead of reading it whole meanwhile; then the copy
  // and the file whose difference lies inside, whole; a little more for what the system tells
  // about the disk.
  EXPECT_GE(read, 5 * 2 * HASH_BLOCK_SIZE + 3 * SIZE);
  EXPECT_LT(read, 5 * 2 * HASH_BLOCK_SIZE + 3 * SIZE + HASH_BLOCK_SIZE);
  ASSERT_EQ(hashes.size(), 1u);
  ASSERT_EQ(hashes[0].files.size(), 2u);
  for (const auto& file : hashes[0].files) EXPECT_TRUE(file.path.filename().string().starts_with("copy"));
}

// A child process that may start no thread at all: step 3 is done by the thread that waits.
TEST(RefusedThreads, StepThreeRunsOnTheCallingThreadAndLogsAsHashingOneFileAfterAnother) {
  testing::TempFolder tree;
  build_linked_tree(tree);
  // The child drops root below, where the process limit holds; it must still read the tree.
  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(tree.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  testing::RecordingReporter expected_reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, false, expected_reporter);
  change_linked_tree(tree);
  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  testing::RecordingReporter expected;
  const DigestGroups expected_groups = hash_one_after_another(candidates, true, expected);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root is not held to the process limit: become nobody first.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
    try {
      std::thread probe([] {});
      probe.join();
      ::_exit(4);  // the limit does not hold here
    } catch (const std::system_error&) {
    }
    testing::RecordingReporter reporter;
    const DigestGroups groups = digest_groups(candidates, true, reporter, 4);
    bool same_groups = groups.size() == expected_groups.size();
    for (std::size_t i = 0; same_groups && i < groups.size(); ++i) {
      same_groups = (!groups[i].digest_known || groups[i].digest == expected_groups[i].digest) &&
                    groups[i].files.size() == expected_groups[i].files.size();
      for (std::size_t j = 0; same_groups && j < groups[i].files.size(); ++j)
        same_groups = groups[i].files[j].path == expected_groups[i].files[j].path;
    }
    ::_exit(reporter.lines == expected.lines && reporter.progress == expected.progress &&
                    reporter.progress_lines == expected.progress_lines && same_groups
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the process limit lets threads start here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another log or other groups; 2, 3: the limit could not be set";
}

TEST(SharedFiles, AFileIsReadOnceWhateverItsNumberOfPaths) {
  testing::TempFolder tree;
  constexpr std::size_t SIZE = 4 * 1024 * 1024;
  const std::string content = testing::seeded_content(SIZE, 40);
  tree.write("a/clip.mp4", content);
  for (int i = 0; i < 9; ++i)
    fs::create_hard_link(tree.path() / "a/clip.mp4", tree.path() / ("clip" + std::to_string(i) + ".mp4"));
  tree.write("b/copy.mp4", content);  // a file of its own, read too
  testing::RecordingReporter reporter;
  const FileList files = collect_file_list(tree.path(), all_extensions());
  const CandidateGroups candidates = size_groups(files, false, reporter);
  ASSERT_EQ(candidates.candidate_count(), 11u);

  const std::uint64_t before = testing::bytes_read_by_this_process();
  const DigestGroups hashes = digest_groups(candidates, false, reporter, 4);
  const std::uint64_t read = testing::bytes_read_by_this_process() - before;
  // Each file whole once, each after its two blocks: nothing of the other nine paths.
  EXPECT_GE(read, 2 * SIZE + 4 * HASH_BLOCK_SIZE);
  EXPECT_LT(read, 2 * SIZE + 5 * HASH_BLOCK_SIZE);
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].files.size(), 11u);
  EXPECT_EQ(hashes[0].digest, file_digest(tree.path() / "b/copy.mp4"));
}
#endif

}  // namespace
}  // namespace fenwyrd
