// Step 4's threads write the journal's lines at once, without a lock between them: every line
// is still read back whole.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

TEST(JournalThreads, LinesWrittenByManyThreadsAtOnceAreEachReadBackWhole) {
  testing::TempFolder tree("threads"), journals("threads-journals");
  ScanOptions options;
  options.directory = tree.path().string();
  constexpr std::size_t THREADS = 16, LINES = 250;
  fs::path file;
  {
    RunJournal journal(journals.path(), options, WallClock::now());
    // Copied out because the journal is destroyed at the end of this block, before the file is
    // read.
    file = journal.file();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < LINES; ++i) {
          JournalEntry entry;
          // Lines of many lengths.
          entry.path =
              tree.path() / (std::string(1 + (i * 37 + t) % 700, 'p') + std::to_string(t * LINES + i));
          // Gives each entry its own number, from 0 to 15 * 250 + 249 = 3999, so a lost or doubled
          // line can be told later.
          entry.before.identity = {1, t * LINES + i};
          entry.kept_path = tree.path() / "kept.jpg";
          // Even numbers are announced and odd ones recorded: 125 of each per thread, 2000 of each
          // in all.
          if (i % 2 == 0) {
            entry.temporary = ".fenwyrd-link-" + std::to_string(t * LINES + i) + ".tmp";
            journal.announce(entry);
          } else
            journal.record(entry);
        }
      });
    // All writers must be done before the count is read and the closing line is written.
    for (auto& thread : threads) thread.join();
    // Only recorded entries count as replacements, not announced ones.
    EXPECT_EQ(journal.replacements(), THREADS * LINES / 2);
    journal.finish(WallClock::now());
  }
  const JournalContents read = read_journal(file);
  EXPECT_EQ(read.unreadable_lines, 0u);
  EXPECT_TRUE(read.ended_in_order);
  ASSERT_EQ(read.entries.size(), THREADS * LINES / 2);
  ASSERT_EQ(read.announced.size(), THREADS * LINES / 2);
  std::set<std::uint64_t> seen;
  for (const auto* lines : {&read.entries, &read.announced})
    for (const JournalEntry& entry : *lines) {
      // The insertion fails if a number was read before, in either list.
      EXPECT_TRUE(seen.insert(entry.before.identity.file_id).second);
      const std::string name = entry.path.filename().string();
      // The run of p must end just where the number starts: "p0" has its first other character at
      // 2 - 1 = 1.
      EXPECT_EQ(name.find_first_not_of('p'),
                name.size() - std::to_string(entry.before.identity.file_id).size());
    }
  EXPECT_EQ(seen.size(), THREADS * LINES);
}

}  // namespace
}  // namespace fenwyrd
