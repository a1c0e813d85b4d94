#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "history/run_history.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
constexpr std::size_t KIB = 1024;

// Everything a preview must leave as it was, for every name below the folder; on Linux the
// files' access times too, which fresh files take from a first read.
struct Seen {
  std::string content;
  std::uint64_t device = 0, file = 0, links = 0;
  std::int64_t modified_ns = 0, changed_ns = 0, accessed_ns = 0;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{file " << seen.file << ", links " << seen.links << ", modified " << seen.modified_ns
       << ", changed " << seen.changed_ns << ", accessed " << seen.accessed_ns << ", " << seen.content.size()
       << " bytes}";
}

// The test's own reading must not move the access times it compares.
std::string content_of(const fs::path& path) { return testing::read_without_access(path); }

std::map<std::string, Seen> seen_tree(const fs::path& root) {
  std::map<std::string, Seen> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    Seen seen;
    if (testing::running_on_windows()) {
      const FileStatus status = read_status(entry.path());
      seen = {{},
              status.identity.device,
              status.identity.file_id,
              status.link_count,
              status.modified_seconds * 1'000'000'000LL + status.modified_nanoseconds,
              0,
              0};
    } else {
      testing::SystemStatus info;
      EXPECT_TRUE(testing::system_status(entry.path(), info, false)) << entry.path();
      // A folder's access time moves with this very listing.
      seen = {{},
              info.device,
              info.file_id,
              info.link_count,
              info.modified_ns,
              info.changed_ns,
              info.folder ? 0 : info.accessed_ns};
    }
    tree[fs::relative(entry.path(), root).generic_string()] = seen;
  }
  for (auto& [name, seen] : tree)
    if (fs::is_regular_file(root / name)) seen.content = content_of(root / name);
  return tree;
}

ScanOptions detailed_options(const fs::path& folder, bool preview) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  options.preview = preview;
  options.keep_report = true;
  return options;
}

// The duplicates of a report by outcome, as names relative to the folder.
std::map<std::string, std::set<std::string>> outcomes(const Json& report, const fs::path& root) {
  std::map<std::string, std::set<std::string>> by_outcome;
  for (const auto& group : report["groups"])
    for (const auto& duplicate : group["duplicates"])
      by_outcome[duplicate["outcome"]].insert(
          fs::relative(fs::path(duplicate["path"].get<std::string>()), root).generic_string());
  return by_outcome;
}

// Copies of three contents, among them two names of one file that is a duplicate (its content
// is freed with the second name only) and a name of the kept file itself (frees nothing).
class PreviewThenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pictures = testing::seeded_content(1024 * KIB, 1);
    const auto documents = testing::seeded_content(512 * KIB, 2);
    const auto drawings = testing::seeded_content(256 * KIB, 3);
    tree_.write("a.jpg", pictures);
    tree_.write("k.pdf", documents);
    tree_.write("x.png", drawings);
    tree_.write("sub/b.jpg", pictures);
    tree_.write("sub/c.jpg", pictures);
    tree_.write("sub/d1.pdf", documents);
    fs::create_hard_link(tree_.path() / "sub/d1.pdf", tree_.path() / "sub/d2.pdf");
    fs::create_hard_link(tree_.path() / "x.png", tree_.path() / "sub/y.png");
    tree_.write("sub/z.png", drawings);
    tree_.write("sub/lone.gif", testing::seeded_content(256 * KIB, 4));
  }

  testing::TempFolder tree_{"preview"};
};

TEST_F(PreviewThenRun, PreviewChangesNothingAndTheRunReplacesExactlyWhatItListedSavingItsEstimate) {
  const auto before = seen_tree(tree_.path());
  const std::string folder = detailed_options(tree_.path(), true).directory;
  const testing::TempFolder journals("journals");
  auto preview_options = detailed_options(tree_.path(), true);
  preview_options.journal_folder = journals.path() / "runs";
  testing::RecordingReporter preview;
  ASSERT_EQ(process_files(preview_options, preview), RunEnd::in_order);

  EXPECT_EQ(seen_tree(tree_.path()), before);
  EXPECT_FALSE(fs::exists(journals.path() / "runs")) << "nothing to undo, so no journal";
  EXPECT_FALSE(load_history().contains(folder)) << "a preview processed nothing and is not recorded";
  const auto preview_lines = preview.lines_without_times();
  EXPECT_EQ(std::count(preview_lines.begin(), preview_lines.end(), "    -> 預覽：將取代為硬連結。"), 6);
  EXPECT_EQ(preview_lines.end()[-2], "預覽完成：可處理 6 個重複檔案。");
  // 1 MiB twice, the two names of one file once, the name of the kept file not at all.
  EXPECT_EQ(preview_lines.end()[-1], "預估可節省 2.75 MB 的磁碟空間。");
  ASSERT_EQ(preview.reports.size(), 1u);
  const Json preview_report = Json::parse(preview.reports[0]);
  EXPECT_TRUE(preview_report["options"]["preview"].get<bool>());
  EXPECT_EQ(preview_report["summary"], Json({{"processed", 6}, {"saved_bytes", 2816 * KIB}}));
  const auto listed = outcomes(preview_report, tree_.path());
  EXPECT_EQ(
      listed,
      (std::map<std::string, std::set<std::string>>{
          {"would_link", {"sub/b.jpg", "sub/c.jpg", "sub/d1.pdf", "sub/d2.pdf", "sub/y.png", "sub/z.png"}}}));

  testing::RecordingReporter run;
  ASSERT_EQ(process_files(detailed_options(tree_.path(), false), run), RunEnd::in_order);
  const auto after = seen_tree(tree_.path());
  std::set<std::string> replaced;
  for (const auto& [name, seen] : after) {
    EXPECT_EQ(seen.content, before.at(name).content) << name;
    if (seen.file != before.at(name).file) replaced.insert(name);
  }
  // A name of the kept file is linked again and stays the same file.
  EXPECT_EQ(replaced,
            (std::set<std::string>{"sub/b.jpg", "sub/c.jpg", "sub/d1.pdf", "sub/d2.pdf", "sub/z.png"}));

  // The run's log is the preview's with each preview line and the summary said as done.
  auto expected = preview_lines;
  std::replace(expected.begin(), expected.end(), std::string("    -> 預覽：將取代為硬連結。"),
               std::string("    -> 成功取代為硬連結 (已驗證)。"));
  expected.end()[-2] = "總共處理了 6 個驗證成功的重複檔案。";
  expected.end()[-1] = "預估節省了 2.75 MB 的磁碟空間。";
  EXPECT_EQ(run.lines_without_times(), expected);

  ASSERT_EQ(run.reports.size(), 1u);
  Json run_report = Json::parse(run.reports[0]);
  EXPECT_EQ(outcomes(run_report, tree_.path()),
            (std::map<std::string, std::set<std::string>>{{"linked", replaced},
                                                          {"already_linked", {"sub/y.png"}}}));
  EXPECT_EQ(run_report["summary"], preview_report["summary"]);
  for (auto& group : run_report["groups"])
    for (auto& duplicate : group["duplicates"])
      if (duplicate["outcome"] == "linked" || duplicate["outcome"] == "already_linked")
        duplicate["outcome"] = "would_link";
  EXPECT_EQ(run_report["groups"], preview_report["groups"]);
  EXPECT_TRUE(load_history().contains(folder));
}

// A duplicate that is a symbolic link to another duplicate takes no name from that file: the
// estimate still equals what the run then saves.
TEST(Preview, ADuplicateThatIsALinkToAnotherOneIsForeseenAsTheRunCountsIt) {
  testing::TempFolder tree("preview-link");
  const auto pictures = testing::seeded_content(64 * KIB, 5);
  tree.write("a.jpg", pictures);
  tree.write("sub/deeper/c.jpg", pictures);
  if (const auto why = testing::make_symbolic_link("deeper/c.jpg", tree.path() / "sub/s.jpg"); !why.empty())
    GTEST_SKIP() << why;
  testing::RecordingReporter preview, run;
  ASSERT_EQ(process_files(detailed_options(tree.path(), true), preview), RunEnd::in_order);
  ASSERT_EQ(process_files(detailed_options(tree.path(), false), run), RunEnd::in_order);
  ASSERT_EQ(preview.reports.size(), 1u);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(Json::parse(preview.reports[0])["summary"], Json::parse(run.reports[0])["summary"]);
  EXPECT_EQ(preview.lines_without_times().end()[-1].substr(sizeof("預估可節省 ") - 1),
            run.lines_without_times().end()[-1].substr(sizeof("預估節省了 ") - 1));
}

// Without the details, a preview logs what a run logs but for the summary.
TEST_F(PreviewThenRun, WithoutDetailsOnlyTheSummarySaysItWasAPreview) {
  auto options = detailed_options(tree_.path(), true);
  options.show_dup_d = false;
  options.keep_report = false;
  testing::RecordingReporter preview;
  ASSERT_EQ(process_files(options, preview), RunEnd::in_order);
  EXPECT_TRUE(preview.reports.empty());
  const auto lines = preview.lines_without_times();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.end()[-4], "\n步驟 4/4: 處理並驗證重複檔案...");
  EXPECT_EQ(lines.end()[-3], "\n--- 任務完成: " + tree_.path().filename().string() + " ---");
  EXPECT_EQ(lines.end()[-2], "預覽完成：可處理 6 個重複檔案。");
  EXPECT_EQ(lines.end()[-1], "預估可節省 2.75 MB 的磁碟空間。");
}

}  // namespace
}  // namespace fenwyrd
