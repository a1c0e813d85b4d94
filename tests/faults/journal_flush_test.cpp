// The journal is on the disk before the renames it announces: seen from outside, in the system
// calls of a real run traced by strace, since a power cut cannot be made here.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr int GROUPS = 150;
constexpr int COPIES = 3;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(JournalFlush, EachFewLinesWrittenAheadReachTheDiskBeforeTheirFirstRename) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or cannot trace here";
  TempFolder tree("flushed");
  TempFolder trace_folder("flushed-trace");
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 0; copy < COPIES; ++copy)
      tree.write("f" + std::to_string(copy) + "/g" + std::to_string(group) + ".jpg",
                 seeded_content(600 + static_cast<std::size_t>(group), static_cast<std::uint32_t>(group)));
  const fs::path trace = trace_folder.path() / "trace.txt";
  // -y names each descriptor's file, so the journal's flushes are told from any other.
  const std::string command = "strace -f -y -qq -e trace=fdatasync,fsync,rename,renameat,renameat2 -o " +
                              quoted(trace.string()) + " " + quoted(FENWYRD_CLI_PATH) + " --yes --no-cache " +
                              quoted(tree.path().string()) + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  // In the order the calls began: a call another thread interrupts is told "<unfinished ...>"
  // where it began and "resumed" where it ended.
  std::ifstream lines(trace);
  std::size_t flushes = 0, renames = 0, end_syncs = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool journal = line.find(".jsonl") != std::string::npos;
    const bool temporary = line.find(".fenwyrd-link-") != std::string::npos;
    if (line.find("resumed>") != std::string::npos || !(journal || temporary)) continue;
    if (line.find("fdatasync(") != std::string::npos)
      ++flushes;
    else if (line.find("fsync(") != std::string::npos)
      ++end_syncs;
    else if (line.find("rename") != std::string::npos) {
      ++renames;
      ASSERT_LE(renames, flushes * RunJournal::ANNOUNCEMENTS_PER_FLUSH)
          << "a rename before its flush: " << line;
    }
  }
  EXPECT_EQ(renames, static_cast<std::size_t>(GROUPS * (COPIES - 1)));
  EXPECT_EQ(flushes,
            (renames + RunJournal::ANNOUNCEMENTS_PER_FLUSH - 1) / RunJournal::ANNOUNCEMENTS_PER_FLUSH);
  EXPECT_EQ(end_syncs, 1u) << "the end line";
}

}  // namespace
}  // namespace fenwyrd::testing
