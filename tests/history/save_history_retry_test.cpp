/*
 * Makes save_history fail for real causes in the file system and checks what it asks and logs. The
 * parameterized suite builds one blocked path per case, scripts the answers through a recording
 * reporter and compares each question with text rebuilt from the path and the error code. The
 * later tests cover a retry that succeeds because the reporter removes the obstacle while it is
 * being asked, and a save over a longer existing file.
 */
#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

using testing::read_file;
using testing::RecordingReporter;
using testing::TempFolder;

const char* const TITLE = "儲存歷史紀錄失敗";

// What the C library reports for each cause.
const int PARENT_IS_A_FILE = testing::running_on_windows() ? ENOENT : ENOTDIR;
const int FOLDER_IN_ITS_PLACE = testing::running_on_windows() ? EACCES : EISDIR;

// The path appears twice, once on its own and once after the error. u8string() gives char8_t units
// in C++20, so its bytes are copied unchanged into a std::string.
std::string question_text(const std::filesystem::path& file, int error) {
  const auto utf8 = file.u8string();
  const std::string path(utf8.begin(), utf8.end());
  return "無法儲存歷史紀錄檔案於:\n" + path + "\n\n錯誤: " + std::generic_category().message(error) + ": " +
         path + "\n\n請檢查權限後點擊「重試」，或點擊「取消」跳過儲存。";
}

History one_entry() {
  History history = History::object();
  history["/data"]["end_time"] = "2024-01-01 00:00:00";
  return history;
}

// Causes of failure that also stop root; each gives the path to write and the error expected.
struct BlockedCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and made of
  // characters GoogleTest accepts.
  const char* name;
  // Runs inside the test, on that test's own folder. An empty path means the cause cannot be
  // produced on this system, and the test is skipped.
  std::function<std::filesystem::path(const TempFolder&)> block;
  int error;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class SaveHistoryBlocked : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(SaveHistoryBlocked, AsksUntilCancelledThenLogs) {
  TempFolder folder;
  const auto file = GetParam().block(folder);
  if (file.empty()) GTEST_SKIP() << "no device that reports a full disk here";
  RecordingReporter reporter;
  // Two retries and a cancel make three failed attempts, so three questions, but one logged line
  // at the end.
  reporter.retry_answers = {true, true, false};
  save_history(one_entry(), reporter, file);

  ASSERT_EQ(reporter.retry_questions.size(), 3u);
  for (const auto& [title, text] : reporter.retry_questions) {
    EXPECT_EQ(title, TITLE);
    EXPECT_EQ(text, question_text(file, GetParam().error));
  }
  EXPECT_EQ(reporter.lines, std::vector<std::string>{"使用者已取消儲存歷史紀錄。"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveHistoryBlocked,
    ::testing::Values(BlockedCase{"ParentIsAFile",
                                  [](const TempFolder& folder) {
                                    // write() puts a plain file there, and the appended name makes
                                    // that file the parent of the path to save.
                                    return folder.write("plain", "x") / ".fenwyrd_history.json";
                                  },
                                  PARENT_IS_A_FILE},
                      BlockedCase{"FolderInItsPlace",
                                  [](const TempFolder& folder) {
                                    std::filesystem::create_directory(folder.path() / "history.json");
                                    return folder.path() / "history.json";
                                  },
                                  FOLDER_IN_ITS_PLACE},
                      // Opening succeeds and the text fits the buffer: only the flush can tell.
                      BlockedCase{"DiskFull",
                                  [](const TempFolder&) {
                                    const std::filesystem::path full = "/dev/full";
                                    return std::filesystem::exists(full) ? full : std::filesystem::path();
                                  },
                                  ENOSPC}),
    [](const auto& info) { return std::string(info.param.name); });

// At the first question clears the blocking file away and answers Retry; Cancel after that.
class ClearingReporter : public RecordingReporter {
 public:
  explicit ClearingReporter(std::filesystem::path blocker) : blocker_(std::move(blocker)) {}
  bool confirm_retry(const std::string& title, const std::string& message) override {
    // Called for its recording, with its answer ignored: the first question brings the count to 1,
    // so the check below cancels from the second on and a save that still fails cannot ask
    // forever.
    RecordingReporter::confirm_retry(title, message);
    if (retry_questions.size() > 1) return false;
    std::filesystem::remove(blocker_);
    // The path to save lies beneath the blocker's name, so a folder has to take the removed file's
    // place.
    std::filesystem::create_directory(blocker_);
    return true;
  }

 private:
  std::filesystem::path blocker_;
};

TEST(SaveHistoryRetry, SucceedsOnceTheCauseIsRemoved) {
  TempFolder folder;
  const auto blocker = folder.write("home", "in the way");
  const auto file = blocker / ".fenwyrd_history.json";
  ClearingReporter reporter(blocker);
  save_history(one_entry(), reporter, file);

  // One question means the first attempt failed and the second went through.
  EXPECT_EQ(reporter.retry_questions.size(), 1u);
  EXPECT_TRUE(reporter.lines.empty());
  EXPECT_EQ(read_file(file), history_file_text(one_entry()));
}

TEST(SaveHistory, ReplacesALongerFile) {
  TempFolder folder;
  // The old file holds 10002 bytes. Writing the two new ones over its start without truncating
  // would leave 10000 behind, which the exact comparison catches.
  const auto file = folder.write("history.json", std::string(10000, ' ') + "{}");
  RecordingReporter reporter;
  save_history(History::object(), reporter, file);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_TRUE(reporter.retry_questions.empty());
}

}  // namespace
}  // namespace fenwyrd
