/*
 * Checks which file of a duplicate group is kept, at three levels. The first test runs
 * process_files on real folders and recognises the kept file by its identity, which all four paths
 * must share afterwards. The second calls kept_file_index on made-up statuses to pin down ties and
 * nanoseconds, which real files would make hard to control. The last converts each rule to its
 * word and back.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/replace/keep_rules.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// Four copies of one content whose ages and path lengths differ in every order.
struct Copy {
  const char* path;
  int hours_old;
};
// Path lengths below the tree are 5, 6, 12 and 21 characters against ages of 2, 5, 9 and 1 hours.
// Oldest therefore picks photos/c.jpg, newest photos/holidays/x.jpg and shortest path a.jpg, so no
// two of these rules can be mistaken for each other.
constexpr Copy COPIES[] = {
    {"a.jpg", 2},
    {"bb.jpg", 5},
    {"photos/c.jpg", 9},
    {"photos/holidays/x.jpg", 1},
};

TEST(KeepRules, EachRuleAndPreferredFoldersChooseTheKeptFileOfARealRun) {
  // A null kept means the answer depends on the scanning order and is found at run time.
  // Preferring photos with the newest rule expects photos/holidays/x.jpg, so a preferred folder
  // covers its subfolders too. The photo case must fall back to the scanning order, which a plain
  // comparison of leading text would get wrong, as photos starts with photo.
  const struct {
    const char* name;
    KeepRule keep;
    std::vector<const char*> prefer;  // below the tree
    const char* kept;
  } cases[] = {
      {"first: the scanning order, as without rules", KeepRule::first, {}, nullptr},
      {"oldest", KeepRule::oldest, {}, "photos/c.jpg"},
      {"newest", KeepRule::newest, {}, "photos/holidays/x.jpg"},
      {"shortest path", KeepRule::shortest_path, {}, "a.jpg"},
      {"a preferred folder wins over every rule",
       KeepRule::oldest,
       {"photos/holidays"},
       "photos/holidays/x.jpg"},
      {"the rule decides within the preferred folder", KeepRule::newest, {"photos"}, "photos/holidays/x.jpg"},
      {"within the preferred folder, oldest", KeepRule::oldest, {"photos"}, "photos/c.jpg"},
      {"the first listed folder before the second",
       KeepRule::first,
       {"photos", "photos/holidays"},
       "photos/c.jpg"},
      {"the second listed folder when the first holds none",
       KeepRule::first,
       {"music", "photos/holidays"},
       "photos/holidays/x.jpg"},
      {"a folder named like the start of another is not it", KeepRule::first, {"photo"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own tree, because a run turns the four files into links to one file and
    // leaves nothing to choose between.
    testing::TempFolder tree;
    const std::string content = testing::seeded_content(4096, 7);
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> paths;
    for (const Copy& copy : COPIES) {
      paths.push_back(normalise_path(tree.write(copy.path, content)));
      // Ages are set explicitly from one shared now; files written in quick succession would
      // otherwise have nearly equal times.
      fs::last_write_time(paths.back(), now - std::chrono::hours(copy.hours_old));
    }
    ScanOptions options;
    options.directory = tree.path().string();
    options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
    options.show_dup_d = true;
    fs::path kept;
    if (c.kept != nullptr) {
      kept = normalise_path(tree.path() / c.kept);
    } else {
      // The order the system lists the folders in decides; a preview without rules tells it.
      ScanOptions preview = options;
      // The preview is copied from options before any keep rule is set, so it reports the default
      // choice for this very tree. There is one group, hence one line to read the kept path from.
      preview.preview = true;
      testing::RecordingReporter reporter;
      ASSERT_EQ(process_files(preview, reporter), RunEnd::in_order);
      for (const auto& line : reporter.lines)
        if (line.starts_with("  - [保留] "))
          kept = path_from_text(line.substr(std::string("  - [保留] ").size()));
    }
    // Must be read before the real run. Had another file been kept, the paths would afterwards
    // share that file's identity and the comparison below would fail.
    const FileIdentity kept_before = read_status(kept).identity;

    options.keep_rules.keep = c.keep;
    // Folders such as music and photo do not exist in the tree and are passed on all the same;
    // they must simply match nothing.
    for (const char* folder : c.prefer)
      options.keep_rules.prefer.push_back(normalise_path(tree.path() / folder));
    testing::RecordingReporter reporter;
    ASSERT_EQ(process_files(options, reporter), RunEnd::in_order);

    for (const auto& path : paths) {
      EXPECT_EQ(read_status(path).identity, kept_before) << path;
      EXPECT_EQ(testing::read_file(path), content);
    }
    EXPECT_NE(
        std::find(reporter.lines.begin(), reporter.lines.end(), "  - [保留] " + path_display_text(kept)),
        reporter.lines.end());
  }
}

FileStatus modified_at(std::int64_t seconds, std::uint32_t nanoseconds) {
  FileStatus status;
  status.modified_seconds = seconds;
  status.modified_nanoseconds = nanoseconds;
  return status;
}

// kept_file_index accepts a span of this local type, so path and status are all it has to decide
// on.
struct File {
  fs::path path;
  FileStatus status;
};

TEST(KeepRules, TiesKeepTheEarlierFileAndTimesCompareToTheNanosecond) {
  const std::vector<File> files = {
      {"/t/aa", modified_at(100, 5)},
      {"/t/b", modified_at(100, 5)},
      {"/t/c", modified_at(100, 4)},
      {"/t/dd", modified_at(100, 6)},
      {fs::path(u8"/t/é"), modified_at(100, 6)},  // one character in two bytes: as short as "b"
  };
  // Oldest finds nanosecond 4 at index 2. Newest finds 6 at both 3 and 4 and keeps 3. Shortest
  // path finds four characters at 1, 2 and 4 and keeps 1.
  const struct {
    KeepRule keep;
    std::size_t kept;
  } cases[] = {
      {KeepRule::first, 0},
      {KeepRule::oldest, 2},
      {KeepRule::newest, 3},
      {KeepRule::shortest_path, 1},
  };
  for (const auto& c : cases) {
    KeepRules rules;
    rules.keep = c.keep;
    EXPECT_EQ(kept_file_index(std::span<const File>(files), rules), c.kept) << keep_rule_word(c.keep);
  }
}

TEST(KeepRules, WordsNameEachRuleAndNothingElse) {
  for (const KeepRule rule : {KeepRule::first, KeepRule::oldest, KeepRule::newest, KeepRule::shortest_path}) {
    KeepRule read = KeepRule::first;
    EXPECT_TRUE(keep_rule_from_word(keep_rule_word(rule), read));
    EXPECT_EQ(read, rule);
  }
  // Starts from newest, which neither rejected word stands for, to show that a failed reading
  // leaves the caller's value untouched. The capital in "Oldest" shows that case matters.
  KeepRule read = KeepRule::newest;
  EXPECT_FALSE(keep_rule_from_word("Oldest", read));
  EXPECT_FALSE(keep_rule_from_word("", read));
  EXPECT_EQ(read, KeepRule::newest);
}

}  // namespace
}  // namespace fenwyrd
