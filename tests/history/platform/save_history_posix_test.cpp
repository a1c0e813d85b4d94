#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

using testing::read_file;
using testing::RecordingReporter;
using testing::TempFolder;

History one_entry() {
  History history = History::object();
  history["/data"]["end_time"] = "2024-01-01 00:00:00";
  return history;
}

// The new text replaces the file as a whole, yet a history named through a symbolic link stays a
// link to its file, and the file keeps its permissions; nothing is left beside it.
TEST(SaveHistory, KeepsALinkToTheHistoryAndTheFilesPermissions) {
  TempFolder folder;
  const auto target = folder.write("dotfiles/history.json", "{}");
  std::filesystem::permissions(target,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto file = folder.path() / ".fenwyrd_history.json";
  std::filesystem::create_symlink(target, file);
  RecordingReporter reporter;
  save_history(one_entry(), reporter, file);

  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_file(target), history_file_text(one_entry()));
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(reporter.retry_questions.empty());
}

}  // namespace
}  // namespace fenwyrd
