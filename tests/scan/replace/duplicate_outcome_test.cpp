/*
 * Runs replace_duplicates on real files in a temporary folder and checks its result from each
 * side: the disk, the returned summary, the logged lines and the calls to the observers. One test
 * builds two groups by hand, changes the disk after the candidates' statuses are taken, and
 * expects one outcome for each duplicate in group order. The other uses so many groups that the
 * links need more than one flush, and follows each link from its announcement through the flush to
 * the report that it is done. Candidates must be made before the disk changes, since a replacement
 * is judged against the status they hold.
 */
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/replace/duplicate_outcome.hpp"
#include "scan/run_steps.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// Reads the file's status and its folder's identity at the moment of the call; a later change on
// disk leaves the candidate with the old values, which is what lets a test stage a change after
// the comparison.
Candidate compared(const fs::path& path) {
  return {path, read_status(path), read_status(path.parent_path()).identity};
}

// Holds copies of what an observer was handed, because the checks run after replace_duplicates has
// returned and the objects behind its pointers need not live that long.
struct Seen {
  fs::path duplicate, kept;
  DuplicateOutcome outcome;
  std::string error;
};

TEST(DuplicateOutcome, EachDuplicateIsWordedCountedAndHandedToTheObserversInGroupOrder) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(100'000, 3);
  const auto kept = tree.write("kept.jpg", content);
  const auto copy = tree.write("copy.jpg", content);
  const auto linked = tree.path() / "linked.jpg";
  // This name shares the kept file from the start, so it must come out as already_linked and add
  // nothing to space_saved.
  fs::create_hard_link(kept, linked);
  const auto rewritten = tree.write("rewritten.jpg", content);
  const auto gone = tree.write("gone.jpg", content);
  const auto beside_gone = tree.write("beside_gone.jpg", content);

  // The first file of a group is the one to keep: kept.jpg gets three duplicates, gone.jpg gets
  // one.
  const DigestGroups hashes = {
      {{}, {compared(kept), compared(copy), compared(linked), compared(rewritten)}},
      {{}, {compared(gone), compared(beside_gone)}},
  };
  // These two changes have to follow the building of the groups. The status held for rewritten.jpg
  // is now out of date, and the second group has lost the file it would link to.
  tree.write("rewritten.jpg", content + "more");
  fs::remove(gone);
  // Read after the rewrite, so that equal identities at the end prove that neither file was
  // replaced by a link.
  const FileIdentity rewritten_file = read_status(rewritten).identity;
  const FileIdentity beside_gone_file = read_status(beside_gone).identity;

  std::vector<Seen> seen;
  const DuplicateObserver observers[] = {[&](const DuplicateReplacement& done) {
    seen.push_back({done.duplicate->path, done.kept->path, done.outcome, done.error});
  }};
  testing::RecordingReporter reporter;
  const ReplacementSummary summary = replace_duplicates(hashes, true, reporter, observers);

  // The logged line is a fixed prefix followed by the error text; the observer gets that text
  // without the prefix.
  const std::string changed = "    -> 錯誤：處理失敗: 檔案在比對後已被修改: " + path_display_text(rewritten);
  ASSERT_EQ(seen.size(), 4u) << "the group whose kept file is gone hands on its duplicate, failed";
  EXPECT_EQ(seen[0].duplicate, copy);
  EXPECT_EQ(seen[0].outcome, DuplicateOutcome::linked);
  EXPECT_EQ(seen[1].duplicate, linked);
  EXPECT_EQ(seen[1].outcome, DuplicateOutcome::already_linked);
  EXPECT_EQ(seen[2].duplicate, rewritten);
  EXPECT_EQ(seen[2].outcome, DuplicateOutcome::changed_after_comparison);
  EXPECT_EQ("    -> 錯誤：處理失敗: " + seen[2].error, changed);
  // Stops at 3 because the fourth duplicate belongs to the other group, whose kept path is handed
  // on even though the file is gone.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i].kept, kept);
  EXPECT_EQ(seen[3].duplicate, beside_gone);
  EXPECT_EQ(seen[3].kept, gone);
  EXPECT_EQ(seen[3].outcome, DuplicateOutcome::failed);

  // Only the plain copy frees space; the name that already shared the file counts without any.
  EXPECT_EQ(summary.duplicates_found, 2u);
  EXPECT_EQ(summary.space_saved, content.size());
  EXPECT_EQ(read_status(copy).identity, read_status(kept).identity);
  // The three names are kept.jpg, linked.jpg, which shared the file before, and copy.jpg, which
  // joined it now.
  EXPECT_EQ(read_status(kept).link_count, 3u);
  EXPECT_EQ(read_status(rewritten).identity, rewritten_file);
  EXPECT_EQ(testing::read_file(rewritten), content + "more");
  EXPECT_EQ(read_status(beside_gone).identity, beside_gone_file);

  const std::vector<std::string> lines(reporter.lines.begin() + 1, reporter.lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\n找到一組重複檔案 (共 4 個):",
                       "  - [保留] " + path_display_text(kept),
                       "  - [處理] " + path_display_text(copy),
                       "    -> 成功取代為硬連結 (已驗證)。",
                       "  - [處理] " + path_display_text(linked),
                       "    -> 成功取代為硬連結 (已驗證)。",
                       "  - [處理] " + path_display_text(rewritten),
                       changed,
                       "\n找到一組重複檔案 (共 2 個):",
                       "  - [保留] " + path_display_text(gone),
                       lines.back(),
                   }));
  // The expected list above repeats lines.back() as its own last entry, so it fixes only the
  // number of lines. The wording is checked here: a fixed start, then exactly the error the
  // observer received.
  EXPECT_TRUE(lines.back().starts_with("  - 嚴重錯誤：無法取得原始檔案資訊: ")) << lines.back();
  EXPECT_EQ("  - 嚴重錯誤：無法取得原始檔案資訊: " + seen[3].error, lines.back());
}

// More groups than one batch of links holds: each link is announced, then a flush finds its
// duplicate still in place, and only then is it renamed; the links of a batch share the flush.
TEST(RenamesAfterTheFlush, EveryLinkIsAnnouncedAndFlushedBeforeItsDuplicateIsReplaced) {
  // Two duplicates in each of 1100 groups make 2200 links.
  constexpr int GROUPS = 1100, COPIES = 3;
  testing::TempFolder tree("batched");
  DigestGroups hashes;
  for (int group = 0; group < GROUPS; ++group) {
    const std::string content = testing::seeded_content(64, static_cast<std::uint32_t>(group));
    DigestGroup& files = hashes.emplace_back();
    for (int copy = 0; copy < COPIES; ++copy)
      files.files.push_back(
          compared(tree.write("f" + std::to_string(copy) + "/g" + std::to_string(group) + ".jpg", content)));
  }
  // Guards the state the three callbacks share, so they may be called from different threads.
  std::mutex mutex;
  std::map<fs::path, FileIdentity> announced;  // not yet flushed: each duplicate's own file
  std::set<fs::path> flushed, linked;
  std::size_t flushes = 0, unreplaced_at_flush = 0;
  const LinkObserver observer(
      [&](const DuplicateReplacement& done, const Digest&, const fs::path&) {
        const std::lock_guard lock(mutex);
        // Keeps the identity the duplicate had before its replacement, for the flush to compare
        // with what is on disk by then.
        announced.emplace(done.duplicate->path, done.before->identity);
      },
      [&](const DuplicateReplacement& done, const Digest&) {
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(flushed.contains(done.duplicate->path)) << done.duplicate->path;
        linked.insert(done.duplicate->path);
      },
      [&] {
        const std::lock_guard lock(mutex);
        ++flushes;
        // A path that still has its old identity has not been renamed over yet. Each name then
        // moves to flushed, and clearing the map keeps the next flush from counting it again.
        for (const auto& [path, identity] : announced) {
          if (read_status(path).identity == identity) ++unreplaced_at_flush;
          flushed.insert(path);
        }
        announced.clear();
      });
  testing::RecordingReporter reporter;
  const ReplacementSummary summary = replace_duplicates(hashes, false, reporter, {}, observer);

  EXPECT_EQ(summary.duplicates_found, static_cast<std::uint64_t>(GROUPS * (COPIES - 1)));
  EXPECT_EQ(linked.size(), static_cast<std::size_t>(GROUPS * (COPIES - 1)));
  EXPECT_EQ(unreplaced_at_flush, linked.size()) << "a duplicate replaced before the flush of its line";
  // An entry left here would be a link that was announced with no flush after it.
  EXPECT_TRUE(announced.empty());
  // Two flushes or more show that the 2200 links were split into batches; four at most show that a
  // flush serves many links.
  EXPECT_GE(flushes, 2u);
  EXPECT_LE(flushes, 4u);
  // Starts at copy 1, as copy 0 is the kept file. Its identity was read before the run, so a match
  // also shows that the kept file itself was not exchanged.
  for (int group = 0; group < GROUPS; ++group)
    for (int copy = 1; copy < COPIES; ++copy)
      EXPECT_EQ(
          read_status(tree.path() / ("f" + std::to_string(copy)) / ("g" + std::to_string(group) + ".jpg"))
              .identity,
          hashes[static_cast<std::size_t>(group)].files[0].status.identity);
  for (int copy = 0; copy < COPIES; ++copy)
    for (const auto& entry : fs::directory_iterator(tree.path() / ("f" + std::to_string(copy))))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".fenwyrd-link-")) << entry.path();
}

}  // namespace
}  // namespace fenwyrd
