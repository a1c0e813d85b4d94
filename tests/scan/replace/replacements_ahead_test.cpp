#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/replace/replacements_ahead.hpp"
#include "scan/run_steps.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

void set_seconds(const fs::path& path, int seconds) {
  const std::chrono::sys_seconds time{std::chrono::seconds(1'600'000'000 + seconds)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
}

// Many groups of several sizes, names already linked to their kept file, a symbolic link to one,
// files of one size and other content, and copies of one size at two whole seconds (two of
// step 2's groups in strict date mode, one class of size).
void build_tree(const fs::path& root) {
  const auto write = [&](const fs::path& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << content;
    // Written times could fall on either side of a second in one tree and not in the other.
    set_seconds(root / relative, 0);
    return root / relative;
  };
  for (int group = 0; group < 120; ++group)
    for (int copy = 0; copy < 2 + group % 3; ++copy)
      write("d" + std::to_string((group + copy) % 9) + "/g" + std::to_string(group) + "_" +
                std::to_string(copy) + ".jpg",
            testing::seeded_content(200 + static_cast<std::size_t>(group % 40),
                                    static_cast<std::uint32_t>(group)));
  const auto kept = write("linked/a.png", testing::seeded_content(9000, 500));
  write("linked/b.png", testing::seeded_content(9000, 500));
  fs::create_hard_link(kept, root / "linked/c.png");
  if (!testing::running_on_windows()) fs::create_symlink(kept, root / "linked/link.png");
  write("linked/other.png", testing::seeded_content(9000, 501));
  for (int copy = 0; copy < 4; ++copy)
    set_seconds(write("dated/" + std::to_string(copy) + ".pdf", testing::seeded_content(7000, 600)),
                copy % 2);
}

// Hands step 3's groups to the replacements ahead, and holds step 3's end until a group has
// been begun there: otherwise whether any is replaced ahead depends on how the threads run.
// Once begun, a group is finished before settle returns.
class HeldUntilBegun final : public GroupsAhead {
 public:
  explicit HeldUntilBegun(ReplacementsAhead& ahead) : ahead_(ahead) {}
  bool has_room_for(std::size_t files) const override { return ahead_.has_room_for(files); }
  bool add(const DigestGroup& group) override {
    const bool added = ahead_.add(group);
    if (added) added_any_ = true;
    return added;
  }
  void settle() noexcept override {
    if (added_any_) {
      std::unique_lock lock(mutex_);
      begun_changed_.wait(lock, [&] { return begun_; });
    }
    ahead_.settle();
  }
  // Called by the replacements ahead before their first link.
  void begin() {
    {
      const std::lock_guard lock(mutex_);
      begun_ = true;
    }
    begun_changed_.notify_all();
  }

 private:
  ReplacementsAhead& ahead_;
  bool added_any_ = false;  // step 3's thread only
  std::mutex mutex_;
  std::condition_variable begun_changed_;
  bool begun_ = false;
};

struct Outcome {
  std::vector<std::string> lines;
  std::uint64_t duplicates_found = 0, space_saved = 0, links_observed = 0;
  std::set<std::set<std::string>> files;  // the names of each file left
  std::size_t groups_ahead = 0;
};

// Steps 1 to 4 over a fresh tree, with or without replacements ahead; paths told from the root.
Outcome run_steps(bool compare_dates, bool ahead) {
  testing::TempFolder tree("ahead");
  build_tree(tree.path());
  testing::RecordingReporter reporter;
  std::atomic<std::uint64_t> links_observed = 0;
  const LinkObserver on_linked = [&](const DuplicateReplacement&, const Digest&) { ++links_observed; };
  bool opened = false;
  std::optional<HeldUntilBegun> held;
  std::optional<ReplacementsAhead> replacements_ahead;
  if (ahead)
    replacements_ahead.emplace(
        on_linked,
        [&] {
          opened = true;
          held->begin();
        },
        ReplacementsAhead::Devices::every, never_stopped(), 1);
  ReplacementsAhead* given = ahead ? &*replacements_ahead : nullptr;
  if (ahead) held.emplace(*replacements_ahead);
  const FileList files =
      collect_file_list(tree.path(), selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true)));
  const CandidateGroups candidates = size_groups(files, compare_dates, reporter);
  const DigestGroups hashes = digest_groups(candidates, true, reporter, 4, false, held ? &*held : nullptr);
  const ReplacementSummary summary = replace_duplicates(hashes, true, reporter, {}, on_linked, false, given);

  Outcome outcome;
  if (ahead) {
    outcome.groups_ahead = replacements_ahead->groups_done();
    EXPECT_EQ(opened, outcome.groups_ahead > 0);
  }
  const std::string root = tree.path().string();
  for (std::string line : reporter.lines) {
    for (std::size_t at; (at = line.find(root)) != std::string::npos;)
      line.replace(at, root.size(), "<tree>");
    outcome.lines.push_back(line);
  }
  outcome.duplicates_found = summary.duplicates_found;
  outcome.space_saved = summary.space_saved;
  outcome.links_observed = links_observed;
  std::unordered_map<FileIdentity, std::set<std::string>, FileIdentityHash> names;
  for (const auto& entry : fs::recursive_directory_iterator(tree.path()))
    if (entry.is_regular_file() && !entry.is_symlink())
      names[read_status(entry.path()).identity].insert(entry.path().lexically_relative(tree.path()).string());
  for (auto& [identity, file_names] : names) outcome.files.insert(file_names);
  return outcome;
}

// Replacing each group as soon as step 3 has settled it leaves the log, the counts and the
// files of replacing after step 3.
TEST(ReplacementsAhead, LeaveTheLogAndTheFilesOfReplacingAfterHashing) {
  for (const bool compare_dates : {false, true}) {
    SCOPED_TRACE(compare_dates ? "dates compared" : "sizes only");
    const Outcome after = run_steps(compare_dates, false);
    const Outcome ahead = run_steps(compare_dates, true);
    EXPECT_GT(ahead.groups_ahead, 0u);  // one at least, as step 3 was held for it
    EXPECT_EQ(ahead.lines, after.lines);
    EXPECT_EQ(ahead.duplicates_found, after.duplicates_found);
    EXPECT_EQ(ahead.space_saved, after.space_saved);
    EXPECT_EQ(ahead.links_observed, after.links_observed);
    EXPECT_EQ(ahead.files, after.files);
    EXPECT_GT(after.duplicates_found, 200u);
  }
}

// Asks to stop halfway through step 3's files.
class HalfwayStop : public testing::RecordingReporter {
 public:
  void log(const std::string& message) override {
    RecordingReporter::log(message);
    if (message == DIGEST_GROUPS_STEP.header_line) hashing_ = true;
  }
  void update_progress(std::uint64_t value, std::uint64_t maximum) override {
    RecordingReporter::update_progress(value, maximum);
    if (hashing_ && maximum > 0 && value == maximum / 2) stop.request();
  }
  const StopRequest& stop_request() const override { return stop; }
  StopRequest stop;

 private:
  std::atomic<bool> hashing_ = false;
};

// Stopped in step 3, the groups replaced ahead are told in step 4 as replaced, and no other
// group is touched: what the summary counts is what was linked, each group whole or untouched.
TEST(ReplacementsAhead, AStopInStep3TellsWhatWasReplacedAheadAndBeginsNoOtherGroup) {
  testing::TempFolder tree("ahead-stopped");
  build_tree(tree.path());
  HalfwayStop reporter;
  std::atomic<std::uint64_t> links_observed = 0;
  const LinkObserver on_linked = [&](const DuplicateReplacement&, const Digest&) { ++links_observed; };
  ReplacementsAhead ahead(
      on_linked, [] {}, ReplacementsAhead::Devices::every, reporter.stop, 1);
  const FileList files =
      collect_file_list(tree.path(), selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true)));
  const CandidateGroups candidates = size_groups(files, false, reporter);
  const DigestGroups hashes = digest_groups(candidates, false, reporter, 4, false, &ahead);
  ASSERT_TRUE(reporter.stop.requested());
  const ReplacementSummary summary = replace_duplicates(hashes, true, reporter, {}, on_linked, false, &ahead);
  EXPECT_EQ(summary.duplicates_found, links_observed.load());
  std::size_t linked_duplicates = 0;
  for (int group = 0; group < 120; ++group) {
    std::unordered_set<FileIdentity, FileIdentityHash> identities;
    const int copies = 2 + group % 3;
    for (int copy = 0; copy < copies; ++copy)
      identities.insert(read_status(tree.path() / ("d" + std::to_string((group + copy) % 9)) /
                                    ("g" + std::to_string(group) + "_" + std::to_string(copy) + ".jpg"))
                            .identity);
    if (identities.size() == 1)
      linked_duplicates += static_cast<std::size_t>(copies - 1);
    else
      EXPECT_EQ(identities.size(), static_cast<std::size_t>(copies)) << "group " << group << " half replaced";
  }
  EXPECT_EQ(linked_duplicates, links_observed.load());
}

}  // namespace
}  // namespace fenwyrd
