/*
 * Runs the duplicate-linking job while the home folder sits on a full disk, so that saving the
 * history fails, and checks how the run ends. FullHome mounts a small memory file system over
 * HOME, writes an old history if given one and fills what is left; each test skips when the mount
 * fails. Most tests then call process_files with a reporter that answers the retry question, while
 * one starts the command line instead. Links, log lines and the history file are checked while
 * FullHome is still alive.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/mounted_folder.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// The test's home folder on a tiny memory file system, filled to the last byte.
class FullHome {
 public:
  // With a history of the given text in it before the disk fills.
  explicit FullHome(const std::string& history = {}, std::size_t size = 16 * 1024)
      : home_(std::getenv("HOME")) {
    failure_ = mount_.tmpfs(home_, size);
    if (!failure_.empty()) return;
    // The history has to be written before the filler, and the stream closes at the end of this
    // block, so its bytes are on the disk before the space runs out.
    if (!history.empty()) {
      std::ofstream out(HISTORY_FILE(), std::ios::binary);
      out << history;
    }
    const int file = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'x');
    // Whole blocks go first for speed; the first one that cannot be written ends the loop, and
    // single bytes then use up any remainder smaller than a block.
    while (::write(file, block.data(), block.size()) > 0) {
    }
    while (::write(file, block.data(), 1) > 0) {
    }
    ::close(file);
  }
  // Empty once the disk is mounted; otherwise the constructor stopped before filling anything, so
  // tests check this first.
  const std::string& failure() const { return failure_; }
  void make_room() const { fs::remove(filler()); }

 private:
  fs::path filler() const { return home_ / "filler"; }
  fs::path home_;
  MountedFolder mount_;
  std::string failure_;
};

class AnsweringReporter : public RecordingReporter {
 public:
  bool confirm_retry(const std::string& title, const std::string& message) override {
    const bool answer = RecordingReporter::confirm_retry(title, message);
    // The hook runs before the answer is returned, so whatever it frees is available when the save
    // is tried again.
    if (answer && on_retry) on_retry();
    return answer;
  }
  std::function<void()> on_retry;
};

struct DiskFullCase {
  const char* name;
  std::deque<bool> answers;
  bool room_made_on_retry;
  // How often the question must come up: once for each retry that fails again, plus the first
  // time.
  std::size_t questions;
  bool cancelled;
};

void PrintTo(const DiskFullCase& c, std::ostream* out) { *out << c.name; }

// With no answer left in the queue the question counts as Cancel. In the second case the first
// question gets true, the disk is still full, and the second question finds the queue empty: two
// questions, cancelled. In the third the retry succeeds after one.
const DiskFullCase CASES[] = {
    {"CancelAtOnce", {}, false, 1, true},
    {"RetryIntoTheFullDiskThenCancel", {true}, false, 2, true},
    {"RetryOnceThereIsRoom", {true}, true, 1, false},
};

class HistoryOnAFullDisk : public ::testing::TestWithParam<DiskFullCase> {};

// The record of the run cannot be written: the question comes up as often as the user
// retries, and a Cancel still leaves the run's end in order.
TEST_P(HistoryOnAFullDisk, AsksAndEndsTheRunInOrder) {
  TempFolder tree("full-home-tree");
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  FullHome home;
  if (!home.failure().empty()) GTEST_SKIP() << home.failure();

  AnsweringReporter reporter;
  reporter.retry_answers = GetParam().answers;
  if (GetParam().room_made_on_retry) reporter.on_retry = [&] { home.make_room(); };
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);

  const std::string file = HISTORY_FILE().string();
  ASSERT_EQ(reporter.retry_questions.size(), GetParam().questions);
  for (const auto& [title, text] : reporter.retry_questions) {
    EXPECT_EQ(title, "儲存歷史紀錄失敗");
    EXPECT_EQ(text, "無法儲存歷史紀錄檔案於:\n" + file + "\n\n錯誤: No space left on device: " + file +
                        "\n\n請檢查權限後點擊「重試」，或點擊「取消」跳過儲存。");
  }
  const auto& lines = reporter.lines;
  // Index of the end-time line, counted from the back because a Cancel adds one more line. With 10
  // lines it is 7 after a Cancel, with the notice at 9, and 8 otherwise.
  std::size_t end = lines.size() - (GetParam().cancelled ? 3 : 2);
  EXPECT_TRUE(lines[end].starts_with("任務結束時間: ")) << lines[end];
  EXPECT_TRUE(lines[end + 1].starts_with("總執行時間: ")) << lines[end + 1];
  if (GetParam().cancelled) {
    EXPECT_EQ(lines.back(), "使用者已取消儲存歷史紀錄。");
  }
  // One duplicate of 4 bytes is saved, which rounds to 0.00 MB.
  EXPECT_EQ(lines[end - 1], "預估節省了 0.00 MB 的磁碟空間。");
  EXPECT_EQ(reporter.finished_count, 1);
  EXPECT_EQ(load_history().contains(tree.path().string()), !GetParam().cancelled);
  EXPECT_EQ(read_status(tree.path() / "a.jpg").link_count, 2u) << "the run's work is done regardless";
}

INSTANTIATE_TEST_SUITE_P(Answers, HistoryOnAFullDisk, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a terminal, fenwyrd-cli shows the question, takes it as Cancel and still ends in order.
TEST(HistoryOnAFullDisk, TheCommandLineWithoutATerminalCancelsAndEndsInOrder) {
  TempFolder tree("full-home-cli");
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  FullHome home;
  if (!home.failure().empty()) GTEST_SKIP() << home.failure();
  const CliRun run = run_cli_to_end({"--yes", tree.path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  // Guards the indexing from the end below, which needs at least three lines.
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_TRUE(run.lines.end()[-3].starts_with("任務結束時間: "));
  EXPECT_TRUE(run.lines.end()[-2].starts_with("總執行時間: "));
  EXPECT_EQ(run.lines.back(), "使用者已取消儲存歷史紀錄。");
  // The question goes to the error output, apart from the log lines checked above; --yes does not
  // answer it with a retry.
  EXPECT_NE(run.error_output.find("儲存歷史紀錄失敗"), std::string::npos) << run.error_output;
  EXPECT_NE(run.error_output.find("No space left on device"), std::string::npos) << run.error_output;
}

// The new history does not fit: the old one stays whole, every other folder's record with it,
// and nothing is left beside it.
TEST(HistoryOnAFullDisk, TheOldHistoryStaysWholeWhenTheNewOneDoesNotFit) {
  History old = History::object();
  for (int i = 0; i < 200; ++i)
    old["/photos/" + std::to_string(i)] = {
        {"start_time", "2026-01-02 03:04:05"}, {"end_time", "2026-01-02 03:04:06"}, {"duration", "0:00:01"}};
  const std::string old_text = history_file_text(old);
  // The old history takes at least four 4096-byte blocks, so this test asks for a 64 KiB disk,
  // sixteen blocks, instead of the default four.
  ASSERT_GT(old_text.size(), 3 * 4096u);
  TempFolder tree("full-home-old-history");
  tree.write("a.jpg", "same");
  tree.write("b.jpg", "same");
  FullHome home(old_text, 64 * 1024);
  if (!home.failure().empty()) GTEST_SKIP() << home.failure();

  RecordingReporter reporter;
  EXPECT_EQ(process_files(detailed_options(tree.path()), reporter), RunEnd::in_order);
  EXPECT_EQ(reporter.retry_questions.size(), 1u);
  EXPECT_EQ(read_file(HISTORY_FILE()), old_text);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(HISTORY_FILE().parent_path()))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing; a partly written new
  // history left behind would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".fenwyrd_history.json", "filler"}));
}

}  // namespace
}  // namespace fenwyrd::testing
