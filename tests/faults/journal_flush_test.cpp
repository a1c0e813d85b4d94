// The journal is on the disk before the renames it announces: seen from outside, in the system
// calls of a real run traced by strace, since a power cut cannot be made here.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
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

// The temporary name a journal line or a rename names; empty when none.
std::string temporary_in(const std::string& line) {
  static const std::regex name(R"(\.fenwyrd-link-[0-9a-f]+\.tmp)");
  std::smatch found;
  return std::regex_search(line, found, name) ? found.str() : std::string();
}

// Checked in the calls as strace saw them begin: a call another thread interrupts is told
// "<unfinished ...>" where it began and "resumed" where it ended, under the same process id.
TEST(JournalFlush, EachChunksFirstLineReachesTheDiskBeforeAnyRenameOfTheChunk) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or cannot trace here";
  TempFolder tree("flushed");
  TempFolder trace_folder("flushed-trace");
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 0; copy < COPIES; ++copy)
      tree.write("f" + std::to_string(copy) + "/g" + std::to_string(group) + ".jpg",
                 seeded_content(600 + static_cast<std::size_t>(group), static_cast<std::uint32_t>(group)));
  const fs::path trace = trace_folder.path() / "trace.txt";
  // -y names each descriptor's file, so the journal's calls are told from any other; -s shows
  // each line written whole. A build with LeakSanitizer would end in its refusal to run under a
  // tracer.
  const std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "strace -f -y -qq -s 4096 -e trace=write,fdatasync,fsync,rename,renameat,renameat2 -o " +
      quoted(trace.string()) + " " + quoted(FENWYRD_CLI_PATH) + " --yes --no-cache " +
      quoted(tree.path().string()) + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream lines(trace);
  std::string flushing_pid;       // of the journal's flush begun and not ended
  std::string last_written;       // the temporary name of the journal's last line written ahead
  std::set<std::string> openers;  // lines flushed as their chunk's first
  std::set<std::string> written, renamed;
  std::size_t flushes = 0, end_syncs = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    const bool journal = line.find(".jsonl>") != std::string::npos;
    if (line.find("<... fdatasync resumed>") != std::string::npos && pid == flushing_pid) {
      flushing_pid.clear();
      continue;
    }
    if (line.find("resumed>") != std::string::npos) continue;
    const std::string temporary = temporary_in(line);
    if (journal && line.find(" write(") != std::string::npos && !temporary.empty()) {
      EXPECT_TRUE(flushing_pid.empty()) << "a line written while a chunk's first was flushed: " << line;
      written.insert(temporary);
      last_written = temporary;
    } else if (journal && line.find(" fdatasync(") != std::string::npos) {
      ++flushes;
      ASSERT_FALSE(last_written.empty()) << "a flush before any line written ahead";
      EXPECT_FALSE(renamed.contains(last_written)) << "a chunk's first line renamed before its flush";
      openers.insert(last_written);
      if (line.find("<unfinished") != std::string::npos) flushing_pid = pid;
    } else if (journal && line.find(" fsync(") != std::string::npos) {
      ++end_syncs;
    } else if (line.find(" rename") != std::string::npos && !temporary.empty()) {
      EXPECT_TRUE(written.contains(temporary)) << "renamed before its line was written: " << line;
      EXPECT_TRUE(flushing_pid.empty() || !openers.contains(temporary)) << line;
      EXPECT_GE(flushes, 1u) << "a rename before the first flush: " << line;
      renamed.insert(temporary);
    }
  }
  EXPECT_EQ(renamed.size(), static_cast<std::size_t>(GROUPS * (COPIES - 1)));
  EXPECT_GE(flushes, 1u);
  EXPECT_EQ(end_syncs, 1u) << "the end line";
}

}  // namespace
}  // namespace fenwyrd::testing
