// A run asked to stop, in the engine and by signals to fenwyrd-cli: every group is either
// replaced and verified or untouched, the journal ends in order, undo gives every path back and
// the next run says nothing of an unfinished run.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/journal/undo_run.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/process_files.hpp"
#include "scan/step_names.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

constexpr int GROUPS = 200;
constexpr int COPIES = 3;
constexpr int FOLDERS = 10;
const std::string DUPLICATE_LINE = "  - [處理] ";
const std::string STOPPED(STOPPED_LINE);
const std::string UNFINISHED_TEXT = "上一次執行未依序結束，可以使用 --undo 將它還原。";

void build_tree(const TempFolder& tree) {
  for (int group = 0; group < GROUPS; ++group) {
    const std::string content =
        seeded_content(700 + static_cast<std::size_t>(group % 5) * 211, static_cast<std::uint32_t>(group));
    for (int copy = 0; copy < COPIES; ++copy)
      tree.write("f" + std::to_string((group + copy * 3) % FOLDERS) + "/g" + std::to_string(group) + "-" +
                     std::to_string(copy) + ".jpg",
                 content);
  }
}

// How many groups are one file now and how many are as before; a group in between fails.
struct GroupStates {
  std::size_t replaced = 0;
  std::size_t untouched = 0;
};

GroupStates expect_whole_groups(const TreeSnapshot& before, const TreeSnapshot& after) {
  EXPECT_EQ(expect_every_path_kept(before, after), 0u) << "a temporary name was left";
  GroupStates states;
  for (const auto& [content, names] : names_by_content(before)) {
    std::set<ino_t> inodes;
    bool as_before = true;
    for (const auto& name : names) {
      inodes.insert(after.at(name).inode);
      as_before = as_before && after.at(name).inode == before.at(name).inode;
    }
    if (inodes.size() == 1)
      ++states.replaced;
    else if (as_before)
      ++states.untouched;
    else
      ADD_FAILURE() << "a group half replaced: " << names.front();
  }
  return states;
}

// After undo every path is a file of its own again, with its bytes.
void expect_every_path_its_own(const TreeSnapshot& before, const TreeSnapshot& undone) {
  EXPECT_EQ(expect_every_path_kept(before, undone), 0u);
  std::set<ino_t> inodes;
  for (const auto& [name, entry] : undone)
    if (entry.kind == 'f') inodes.insert(entry.inode);
  EXPECT_EQ(inodes.size(), static_cast<std::size_t>(GROUPS * COPIES));
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(start); });
}

// Asks the run to stop at a line: a step's header, or the nth duplicate's line of step 4. The
// run waits in log meanwhile, so the stop comes exactly there.
class StoppingReporter : public HookedReporter {
 public:
  StoppingReporter(std::string at_line, int at_duplicate) : at_line_(std::move(at_line)), at_(at_duplicate) {}
  void log(const std::string& message) override {
    HookedReporter::log(message);
    if ((!at_line_.empty() && message == at_line_) ||
        (at_ > 0 && message.starts_with(DUPLICATE_LINE) && ++duplicates_ == at_))
      stop.request();
  }
  const StopRequest& stop_request() const override { return stop; }
  StopRequest stop;

 private:
  const std::string at_line_;
  const int at_;
  int duplicates_ = 0;
};

struct StopPoint {
  const char* name;
  std::string at_line;
  int at_duplicate;
};

const StopPoint STOP_POINTS[] = {
    {"step 1", std::string(COLLECT_FILES_STEP.header_line), 0},
    {"step 2", std::string(SIZE_GROUPS_STEP.header_line), 0},
    {"step 3", std::string(DIGEST_GROUPS_STEP.header_line), 0},
    {"step 4", "", 10},
};

TEST(StoppedRun, StopsInEachStepWithWholeGroupsAnEndedJournalAndAnUndoThatGivesEverythingBack) {
  for (const StopPoint& point : STOP_POINTS) {
    SCOPED_TRACE(point.name);
    TempFolder tree("stopped");
    TempFolder journals("stopped-journals");
    build_tree(tree);
    const TreeSnapshot before = snapshot_tree(tree.path());
    ScanOptions options = detailed_options(tree.path());
    options.journal_folder = journals.path();
    options.unfinished_run_text = UNFINISHED_TEXT;
    options.keep_report = true;

    StoppingReporter reporter(point.at_line, point.at_duplicate);
    EXPECT_EQ(process_files(options, reporter), RunEnd::stopped);
    const auto lines = reporter.lines_without_times();
    const auto stopped = std::find(lines.begin(), lines.end(), STOPPED);
    ASSERT_NE(stopped, lines.end());
    ASSERT_GE(reporter.lines.size(), 2u);
    EXPECT_TRUE(reporter.lines.end()[-2].starts_with("任務結束時間: "));
    EXPECT_TRUE(reporter.lines.end()[-1].starts_with("總執行時間: "));
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_NE(reporter.reports[0].find("\"stopped\": true"), std::string::npos);
    const GroupStates states = expect_whole_groups(before, snapshot_tree(tree.path()));
    const bool replacing = point.at_duplicate > 0;
    const std::vector<JournalContents> written = list_journals(journals.path());
    if (!replacing) {
      // Nothing after the stop's line but the end lines, nothing changed, recorded or kept.
      EXPECT_EQ(stopped + 1, lines.end());
      EXPECT_EQ(states.replaced, 0u);
      EXPECT_FALSE(has_line(lines, STEP4_HEADER));
      EXPECT_TRUE(written.empty());
      EXPECT_FALSE(previous_run_time(load_history(), options.directory).has_value());
      continue;
    }
    // Step 4 tells what it did in place of its completion line; the groups told are replaced.
    EXPECT_FALSE(has_line_starting(lines, std::string(REPLACE_DUPLICATES_STEP.completion) + " 完成於"));
    ASSERT_EQ(lines.end() - stopped, 4);
    EXPECT_TRUE(stopped[1].starts_with("\n--- 任務完成: "));
    EXPECT_EQ(stopped[2],
              "總共處理了 " + std::to_string(states.replaced * (COPIES - 1)) + " 個驗證成功的重複檔案。");
    EXPECT_GE(states.replaced, static_cast<std::size_t>(point.at_duplicate / (COPIES - 1)));
    EXPECT_TRUE(previous_run_time(load_history(), options.directory).has_value());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].ended_in_order);
    EXPECT_TRUE(written[0].stopped);

    RecordingReporter undoing;
    EXPECT_EQ(undo_run(read_journal(written[0].file), false, undoing), RunEnd::in_order);
    expect_every_path_its_own(before, snapshot_tree(tree.path()));

    RecordingReporter next;
    options.keep_report = false;
    EXPECT_EQ(process_files(options, next), RunEnd::in_order);
    EXPECT_FALSE(has_line(next.lines, UNFINISHED_TEXT));
    EXPECT_TRUE(has_line(next.lines,
                         "總共處理了 " + std::to_string(GROUPS * (COPIES - 1)) + " 個驗證成功的重複檔案。"));
  }
}

// A plan carried out stops at its next group as a run does.
TEST(StoppedRun, AnApplyStopsAtItsNextGroupWithWholeGroupsAndUndoesWhole) {
  TempFolder tree("stopped-apply");
  TempFolder journals("stopped-apply-journals");
  build_tree(tree);
  const TreeSnapshot before = snapshot_tree(tree.path());
  ScanOptions options = detailed_options(tree.path());
  options.preview = true;
  options.keep_report = true;
  RecordingReporter preview;
  ASSERT_EQ(process_files(options, preview), RunEnd::in_order);
  ASSERT_EQ(preview.reports.size(), 1u);
  const PlanReading plan = read_run_plan(preview.reports[0]);
  ASSERT_TRUE(plan.plan.has_value());

  options.preview = false;
  options.keep_report = false;
  options.journal_folder = journals.path();
  StoppingReporter applying("", 10);
  EXPECT_EQ(apply_plan(*plan.plan, options, applying), RunEnd::stopped);
  EXPECT_TRUE(has_line(applying.lines, STOPPED));
  EXPECT_GE(expect_whole_groups(before, snapshot_tree(tree.path())).replaced, 5u);
  const auto written = list_journals(journals.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].stopped);
  RecordingReporter undoing;
  EXPECT_EQ(undo_run(read_journal(written[0].file), false, undoing), RunEnd::in_order);
  expect_every_path_its_own(before, snapshot_tree(tree.path()));
}

// An undo stops at its next path as a run does; a later undo gives back the rest.
TEST(StoppedRun, AnUndoStoppedAtItsFirstPathRestoresNothingAndSaysSo) {
  TempFolder tree("stopped-undo");
  TempFolder journals("stopped-undo-journals");
  build_tree(tree);
  const TreeSnapshot before = snapshot_tree(tree.path());
  ScanOptions options = detailed_options(tree.path());
  options.journal_folder = journals.path();
  RecordingReporter run;
  ASSERT_EQ(process_files(options, run), RunEnd::in_order);
  const TreeSnapshot linked = snapshot_tree(tree.path());

  StoppingReporter undoing("", 0);
  undoing.stop.request();
  const auto written = list_journals(journals.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(undo_run(read_journal(written[0].file), false, undoing), RunEnd::stopped);
  EXPECT_TRUE(has_line(undoing.lines, STOPPED));
  EXPECT_TRUE(has_line(undoing.lines, "已還原 0 個檔案，使用了 0.00 MB 的磁碟空間。"));
  EXPECT_EQ(snapshot_tree(tree.path()), linked);
  RecordingReporter undone;
  EXPECT_EQ(undo_run(read_journal(written[0].file), false, undone), RunEnd::in_order);
  expect_every_path_its_own(before, snapshot_tree(tree.path()));
}

struct SignalCase {
  const char* name;
  int signal;
  int exit_code;
  std::string at_line;  // as fenwyrd-cli writes it, without the leading empty line
  int at_duplicate;
};

const SignalCase SIGNAL_CASES[] = {
    {"SIGINT in step 1", SIGINT, 130, std::string(COLLECT_FILES_STEP.header()), 0},
    {"SIGTERM in step 2", SIGTERM, 143, std::string(SIZE_GROUPS_STEP.header()), 0},
    {"SIGINT in step 3", SIGINT, 130, std::string(DIGEST_GROUPS_STEP.header()), 0},
    {"SIGINT in step 4", SIGINT, 130, "", 10},
    {"SIGTERM in step 4", SIGTERM, 143, "", 10},
};

// Reads the child's lines up to the one the case signals at; the child runs on a little behind
// the small pipe, so the step it stops in is its own.
void read_to(CliChild& child, const SignalCase& c) {
  int duplicates = 0;
  while (const auto line = child.next_line()) {
    if ((!c.at_line.empty() && *line == c.at_line) ||
        (c.at_duplicate > 0 && line->starts_with(DUPLICATE_LINE) && ++duplicates == c.at_duplicate))
      return;
  }
  ADD_FAILURE() << "the run ended before the signal: " << child.error_output();
}

TEST(StoppedRun, TheFirstSignalStopsTheCommandLineInOrderWithItsExitCode) {
  for (const SignalCase& c : SIGNAL_CASES) {
    SCOPED_TRACE(c.name);
    TempFolder tree("signalled");
    build_tree(tree);
    const TreeSnapshot before = snapshot_tree(tree.path());
    std::vector<std::string> lines;
    {
      CliChild child({"--yes", "--details", tree.path().string()});
      read_to(child, c);
      child.send(c.signal);
      while (const auto line = child.next_line()) lines.push_back(*line);
      const int status = child.wait();
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << child.error_output();
    }
    const auto stopped = std::find(lines.begin(), lines.end(), STOPPED);
    ASSERT_NE(stopped, lines.end());
    ASSERT_GE(lines.end() - stopped, 3);
    EXPECT_TRUE(lines.end()[-2].starts_with("任務結束時間: "));
    EXPECT_TRUE(lines.end()[-1].starts_with("總執行時間: "));
    const GroupStates states = expect_whole_groups(before, snapshot_tree(tree.path()));
    if (c.at_duplicate > 0) {
      EXPECT_GT(states.replaced, 0u);
    }

    if (states.replaced > 0) {
      const CliRun undo = run_cli_to_end({"--undo", "last"});
      EXPECT_EQ(undo.exit_code, 0) << undo.error_output;
      expect_every_path_its_own(before, snapshot_tree(tree.path()));
    }
    const CliRun next = run_cli_to_end({"--yes", tree.path().string()});
    EXPECT_EQ(next.exit_code, 0) << next.error_output;
    EXPECT_FALSE(has_line(next.lines, UNFINISHED_TEXT));
    EXPECT_EQ(expect_whole_groups(before, snapshot_tree(tree.path())).replaced,
              static_cast<std::size_t>(GROUPS));
  }
}

// Both interrupts come while the run waits on its full output, which the test no longer reads,
// so the run cannot end in between: the first is taken, then the second ends the process at
// once, by the signal, as a kill would.
TEST(StoppedRun, ASecondInterruptEndsAtOnceAndTheNextRunNamesTheUnfinishedRun) {
  TempFolder tree("interrupted-twice");
  build_tree(tree);
  const TreeSnapshot before = snapshot_tree(tree.path());
  {
    CliChild child({"--yes", "--details", tree.path().string()});
    read_to(child, SIGNAL_CASES[3]);
    while (!child.blocked_on_output()) {
    }
    child.send(SIGINT);
    while (child.signal_pending(SIGINT)) {
    }
    child.send(SIGINT);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
  // Ended where it stood: a group may be half replaced, a temporary name left; no path is lost.
  expect_every_path_kept(before, snapshot_tree(tree.path()));
  const CliRun next = run_cli_to_end({"--yes", tree.path().string()});
  EXPECT_EQ(next.exit_code, 0) << next.error_output;
  EXPECT_TRUE(has_line(next.lines, UNFINISHED_TEXT));
}

}  // namespace
}  // namespace fenwyrd::testing
