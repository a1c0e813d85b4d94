/*
 * Checks how the choices of a front end become the options of a run, first field by field and then
 * by a whole run on real files. The helper checked turns category rows into the tick list that
 * RunChoices holds, and scan_options_from turns the choices into ScanOptions. The second test
 * hands those options to process_files and looks at the outcome on disk: which files became one,
 * what the contents are, and what the journal folder lists.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/journal/run_journal.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/process_files.hpp"
#include "scan/scan_options.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Extensions = std::vector<std::string>;

const Extensions IMAGES = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp", ".heic"};
const Extensions AUDIO = {".mp3", ".wav", ".aac", ".flac", ".ogg"};

// first is taken by value, so the constant passed in stays whole while the copy grows.
Extensions joined(Extensions first, const Extensions& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// FILE_CATEGORIES rows: images 0, office 1, pdf 2, archives 3, cad 4, videos 5, audio 6.
std::vector<bool> checked(const std::vector<std::size_t>& rows) {
  std::vector<bool> categories(FILE_CATEGORIES.size(), false);
  // Ticks are set by row number, so the order of rows is lost: {6, 0} and {0, 6} give the same
  // list. A row must be below the number of categories, since [] does not check it.
  for (const auto row : rows) categories[row] = true;
  return categories;
}

TEST(ScanOptionsFrom, EachChoiceLandsInItsOwnFieldAndTheExtensionsFollowDefinitionOrder) {
  struct Case {
    const char* name;
    RunChoices choices;
    Extensions extensions;
  };
  // {6, 0} expects images before audio, the order of the definitions. A tick list shorter than the
  // categories leaves the rest unticked: {false, false, true} reaches row 2 and gives .pdf alone.
  // The switch rows set one flag each, so a flag copied into another's field would show.
  const Case cases[] = {
      {"audio and images", {.directory = "photos", .categories = checked({6, 0})}, joined(IMAGES, AUDIO)},
      {"none checked", {.directory = "photos", .categories = checked({})}, {}},
      {"no entries at all", {.directory = "photos", .categories = {}}, {}},
      {"entries missing after pdf", {.directory = "photos", .categories = {false, false, true}}, {".pdf"}},
      {"folder text kept as typed",
       {.directory = " C:\\Fotos//./\xff ", .categories = checked({2})},
       {".pdf"}},
      {"strict dates only", {.directory = "d", .categories = checked({2}), .compare_dates = true}, {".pdf"}},
      {"hash progress only", {.directory = "d", .categories = checked({2}), .show_hash_p = true}, {".pdf"}},
      {"details only", {.directory = "d", .categories = checked({2}), .show_dup_d = true}, {".pdf"}},
      {"preview only", {.directory = "d", .categories = checked({2}), .preview = true}, {".pdf"}},
      {"report only", {.directory = "d", .categories = checked({2}), .keep_report = true}, {".pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanOptions options = scan_options_from(c.choices);
    EXPECT_EQ(options.directory, c.choices.directory);
    EXPECT_EQ(options.extensions, c.extensions);
    EXPECT_EQ(options.compare_dates, c.choices.compare_dates);
    EXPECT_EQ(options.show_hash_p, c.choices.show_hash_p);
    EXPECT_EQ(options.show_dup_d, c.choices.show_dup_d);
    EXPECT_EQ(options.preview, c.choices.preview);
    EXPECT_EQ(options.keep_report, c.choices.keep_report);
    // Undo looks for journals there.
    EXPECT_EQ(options.journal_folder, default_journal_folder());
  }
}

// The record drives a whole run: only the chosen kinds are linked, and a run that changes
// files leaves a journal where undo finds it.
TEST(ScanOptionsFrom, ARunOnTheOptionsLinksOnlyTheChosenKindsAndIsJournalledForUndo) {
  struct Case {
    const char* name;
    std::vector<bool> categories;
    bool preview;
    bool pictures_linked;
    bool songs_linked;
    // Files replaced, one for each linked kind, as each kind has two copies.
    std::size_t journalled;
  };
  const Case cases[] = {
      {"images", checked({0}), false, true, false, 1},
      {"audio and images", checked({0, 6}), false, true, true, 2},
      {"every kind, preview", std::vector<bool>(FILE_CATEGORIES.size(), true), true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, because a run that links changes the files.
    const testing::TempFolder tree;
    const std::string picture = testing::seeded_content(8192, 1);
    const std::string song = testing::seeded_content(8192, 2);
    const auto picture_a = tree.write("a.jpg", picture);
    // The capital extension has to match too, or the images row would find no pair.
    const auto picture_b = tree.write("sub/b.JPG", picture);
    const auto song_a = tree.write("a.mp3", song);
    const auto song_b = tree.write("sub/b.mp3", song);
    const RunChoices choices{.directory = tree.path().string(),
                             .categories = c.categories,
                             .preview = c.preview,
                             .keep_report = true};

    testing::RecordingReporter reporter;
    ASSERT_EQ(process_files(scan_options_from(choices), reporter), RunEnd::in_order);

    // One identity for two paths means both names lead to the same file.
    EXPECT_EQ(read_status(picture_a).identity == read_status(picture_b).identity, c.pictures_linked);
    EXPECT_EQ(read_status(song_a).identity == read_status(song_b).identity, c.songs_linked);
    EXPECT_EQ(testing::read_file(picture_b), picture);
    EXPECT_EQ(testing::read_file(song_b), song);
    EXPECT_EQ(reporter.reports.size(), 1u);
    std::size_t journalled = 0;
    // The default folder may hold journals of other runs, so only those for this tree count; a
    // preview must leave the total at 0.
    for (const auto& journal : list_journals(default_journal_folder()))
      if (journal.folder == choices.directory) journalled += journal.replacements;
    EXPECT_EQ(journalled, c.journalled);
  }
}

}  // namespace
}  // namespace fenwyrd
