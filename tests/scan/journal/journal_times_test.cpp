// A journal's times are written as seconds and nanoseconds apart and come back to the
// nanosecond, before 1970 and at the limits that the file system's reading holds them at.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// Writes one entry per time, then checks both the raw text and the values read back. The smallest
// count is the hard one: its seconds are rounded down, so turning them back into nanoseconds
// before adding the remainder would fall below the 64-bit range.
TEST(JournalTimes, EveryCountOfNanosecondsComesBackExactly) {
  const std::vector<std::int64_t> times = {
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::min() + 1,
      -1'500'000'001,
      -1,
      0,
      1,
      1'767'225'600'123'456'789,
      std::numeric_limits<std::int64_t>::max() - 1,
      std::numeric_limits<std::int64_t>::max(),
  };
  const testing::TempFolder folder;
  const testing::TempFolder journals("journals");
  ScanOptions options;
  options.directory = folder.path().string();
  RunJournal journal(journals.path(), options, WallClock::now());
  for (std::size_t i = 0; i < times.size(); ++i) {
    JournalEntry entry;
    entry.path = fs::absolute(folder.path() / ("copy-" + std::to_string(i) + ".jpg"));
    entry.before.identity = {7, 1000 + i};
    entry.before_metadata.modified_ns = times[i];
    // Takes the times in reverse, so that except in the middle entry, where both are 0, a mix-up
    // of the two fields shows.
    entry.before_metadata.accessed_ns = times[times.size() - 1 - i];
    entry.kept_path = fs::absolute(folder.path() / "kept.jpg");
    journal.record(entry);
  }
  journal.finish(WallClock::now());

  const std::string text = testing::read_file(journal.file());
  // The first entry's time, -9223372036854775808 ns, splits into seconds rounded down and a
  // remainder that is not negative: -9223372037 s plus 145224192 ns.
  EXPECT_NE(text.find("\"mtime_sec\":-9223372037,\"mtime_nsec\":145224192,"), std::string::npos);
  EXPECT_EQ(text.find("_ns\""), std::string::npos);
  const JournalContents read = read_journal(journal.file());
  EXPECT_EQ(read.unreadable_lines, 0u);
  // Must hold before the loop, which indexes the entries by the positions in times.
  ASSERT_EQ(read.entries.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(read.entries[i].before_metadata.modified_ns, times[i]) << i;
    EXPECT_EQ(read.entries[i].before_metadata.accessed_ns, times[times.size() - 1 - i]) << i;
  }
}

}  // namespace
}  // namespace fenwyrd
