// The journal is on the disk before the renames it announces: seen from outside, in the system
// calls of a real run traced by strace, since a power cut cannot be made here.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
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

// More links than one batch holds, so that several flushes are seen.
constexpr int GROUPS = 1100;
constexpr int COPIES = 3;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The temporary name a journal line or a rename names; empty when none.
std::string temporary_in(const std::string& line) {
  static const std::regex name(R"(\.fenwyrd-link-[0-9a-f]+\.tmp)");
  std::smatch found;
  return std::regex_search(line, found, name) ? found.str() : std::string();
}

// Checked in the calls as strace saw them: a call another thread interrupts is told
// "<unfinished ...>" where it began and "resumed" where it ended, under the same process id. A
// line is on the disk once a flush that began after its write had ended has ended itself.
TEST(JournalFlush, EveryRenameFollowsAFlushBegunAfterItsLineWasWritten) {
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
  std::size_t call = 0;                            // the position of each begun or ended call in the trace
  std::map<std::string, std::string> writing;      // by process id: the temporary its line names
  std::map<std::string, std::size_t> flush_begun;  // by process id: where its flush began
  std::map<std::string, std::size_t> written_at;   // by temporary name: where its line's write ended
  std::size_t covered_before = 0;                  // lines written before this position are on the disk
  std::set<std::string> renamed;
  std::size_t flushes = 0, end_syncs = 0, uncovered = 0;
  std::string first_uncovered;
  const auto wrote = [&](const std::string& temporary) {
    EXPECT_FALSE(written_at.contains(temporary)) << "a temporary name announced twice: " << temporary;
    written_at[temporary] = call;
  };
  const auto flushed = [&](std::size_t begun) {
    ++flushes;
    covered_before = std::max(covered_before, begun);
  };
  for (std::string line; std::getline(lines, line); ++call) {
    const std::string pid = line.substr(0, line.find(' '));
    const bool journal = line.find(".jsonl>") != std::string::npos;
    const bool unfinished = line.find("<unfinished") != std::string::npos;
    if (line.find("<... write resumed>") != std::string::npos) {
      if (const auto begun = writing.find(pid); begun != writing.end()) {
        wrote(begun->second);
        writing.erase(begun);
      }
      continue;
    }
    if (line.find("<... fdatasync resumed>") != std::string::npos) {
      if (const auto begun = flush_begun.find(pid); begun != flush_begun.end()) {
        flushed(begun->second);
        flush_begun.erase(begun);
      }
      continue;
    }
    if (line.find("resumed>") != std::string::npos) continue;
    const std::string temporary = temporary_in(line);
    if (journal && line.find(" write(") != std::string::npos && !temporary.empty()) {
      if (unfinished)
        writing[pid] = temporary;
      else
        wrote(temporary);
    } else if (journal && line.find(" fdatasync(") != std::string::npos) {
      if (unfinished)
        flush_begun[pid] = call;
      else
        flushed(call);
    } else if (journal && line.find(" fsync(") != std::string::npos) {
      ++end_syncs;
    } else if (line.find(" rename") != std::string::npos && !temporary.empty()) {
      const auto written = written_at.find(temporary);
      ASSERT_NE(written, written_at.end()) << "renamed before its line was written: " << line;
      if (covered_before <= written->second && uncovered++ == 0) first_uncovered = line;
      renamed.insert(temporary);
    }
  }
  EXPECT_EQ(uncovered, 0u) << "renamed before a flush covered its line, the first: " << first_uncovered;
  EXPECT_EQ(renamed.size(), static_cast<std::size_t>(GROUPS * (COPIES - 1)));
  EXPECT_GE(flushes, 2u) << "several batches";
  EXPECT_LT(flushes, renamed.size() / 8) << "the renames share flushes";
  EXPECT_EQ(end_syncs, 1u) << "the end line";
}

}  // namespace
}  // namespace fenwyrd::testing
