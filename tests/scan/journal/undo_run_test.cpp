#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "history/run_history.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/journal/split_links.hpp"
#include "scan/journal/undo_run.hpp"
#include "scan/process_files.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::size_t SIZE = 300 * 1024;

ScanOptions options_for(const fs::path& folder, const fs::path& journal_folder) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  options.journal_folder = journal_folder;
  return options;
}

// What undoing must give back, read with the standard library and, for owners, stat.
struct PathState {
  std::string content;
  fs::file_time_type modified;
  fs::perms permissions;
  unsigned owner = 0, group = 0;
  bool operator==(const PathState&) const = default;
};

PathState state_of(const fs::path& path) {
  PathState state{testing::read_file(path), fs::last_write_time(path), fs::status(path).permissions()};
  if (!testing::running_on_windows()) {
    testing::SystemStatus info;
    EXPECT_TRUE(testing::system_status(path, info));
    state.owner = info.owner;
    state.group = info.group;
  }
  return state;
}

std::string summary_line(std::size_t restored, std::size_t bytes) {
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return "已還原 " + std::to_string(restored) + " 個檔案，使用了 " + mb + " MB 的磁碟空間。";
}

bool has_line(const testing::RecordingReporter& reporter, const std::string& line) {
  return std::find(reporter.lines.begin(), reporter.lines.end(), line) != reporter.lines.end();
}

JournalContents only_journal(const fs::path& journal_folder) {
  const auto journals = list_journals(journal_folder);
  EXPECT_EQ(journals.size(), 1u);
  return journals.empty() ? JournalContents{} : read_journal(journals.back().file);
}

// Copies of one content with their own times, and two names of one file.
struct UndoTree {
  testing::TempFolder tree{"undo"};
  testing::TempFolder journals{"journals"};
  std::vector<fs::path> copies;
  fs::path linked_first, linked_second;  // one file before the run, holding the same content
  fs::path other;
  std::map<fs::path, PathState> before;

  UndoTree() {
    const std::string content = testing::seeded_content(SIZE, 7);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i) {
      const fs::path path = normalise_path(tree.write("c" + std::to_string(i) + "/copy.jpg", content));
      fs::last_write_time(path, now - std::chrono::hours(24 * (i + 1)) - std::chrono::nanoseconds(123456789));
      copies.push_back(path);
    }
    // One owner and one set of bits for all: files that differ there are never linked.
    linked_first = normalise_path(tree.write("pair/first.jpg", content));
    linked_second = normalise_path(tree.path() / "pair" / "second.jpg");
    fs::create_hard_link(linked_first, linked_second);
    other = normalise_path(tree.write("other.jpg", testing::seeded_content(SIZE, 8)));
    for (const auto& path : all()) before[path] = state_of(path);
  }

  std::vector<fs::path> all() const {
    auto paths = copies;
    paths.insert(paths.end(), {linked_first, linked_second, other});
    return paths;
  }

  void run() {
    testing::RecordingReporter reporter;
    ASSERT_EQ(process_files(options_for(tree.path(), journals.path()), reporter), RunEnd::in_order);
    for (const auto& path : all())
      if (path != other) {
        ASSERT_TRUE(fs::equivalent(path, copies[0])) << path;
      }
  }
};

TEST(UndoRun, EveryPathGetsItsOwnFileBackWithItsContentBitsOwnerAndTimes) {
  UndoTree tree;
  tree.run();
  const std::string history_after_run = testing::read_file(HISTORY_FILE());
  const JournalContents journal = only_journal(tree.journals.path());
  EXPECT_TRUE(journal.ended_in_order);
  // Every name but the kept file's own: the pair's second name too when the first was kept.
  std::set<std::pair<std::uint64_t, std::uint64_t>> files_before;
  for (const auto& entry : journal.entries)
    files_before.emplace(entry.before.identity.device, entry.before.identity.file_id);
  ASSERT_GE(journal.entries.size(), 3u);
  EXPECT_EQ(journal.folder, tree.tree.path().string());

  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, true, reporter), RunEnd::in_order);
  EXPECT_EQ(reporter.finished_count, 1);

  for (const auto& path : tree.all()) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(state_of(path), tree.before.at(path));
    for (const auto& other : tree.all()) {
      const bool one_file_before = (path == tree.linked_first || path == tree.linked_second) &&
                                   (other == tree.linked_first || other == tree.linked_second);
      if (other != path) {
        EXPECT_EQ(fs::equivalent(path, other), one_file_before) << other;
      }
    }
  }
  // One copy for each file before the run: the two names of one file became one file again.
  EXPECT_TRUE(has_line(reporter, summary_line(journal.entries.size(), files_before.size() * SIZE)));
  EXPECT_EQ(testing::read_file(HISTORY_FILE()), history_after_run);
  EXPECT_TRUE(read_journal(journal.file).undone_time.has_value());
  for (const auto& entry : fs::recursive_directory_iterator(tree.tree.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".fenwyrd-")) << entry.path();
  }
}

TEST(UndoRun, AFileMadeReadOnlyAfterTheRunIsStillUndoneAndKeepsItsAttribute) {
  if (testing::running_on_windows())
    GTEST_SKIP() << "Windows refuses to replace a name of a read-only file: such a path is named with the "
                    "system's message and left as it is";
  UndoTree tree;
  tree.run();
  const JournalContents journal = only_journal(tree.journals.path());
  // Every name shares the bits; the copies get their own from before the run.
  const fs::path kept = journal.entries.front().kept_path;
  fs::permissions(kept, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const fs::perms read_only = fs::status(kept).permissions();
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  for (const auto& entry : journal.entries) {
    EXPECT_EQ(state_of(entry.path), tree.before.at(normalise_path(entry.path))) << entry.path;
  }
  EXPECT_EQ(fs::status(kept).permissions(), read_only);
}

TEST(UndoRun, PathsChangedSinceTheRunAreLeftAloneAndNamed) {
  UndoTree tree;
  tree.run();
  const JournalContents journal = only_journal(tree.journals.path());
  std::vector<fs::path> duplicates;
  for (const auto& entry : journal.entries) duplicates.push_back(normalise_path(entry.path));
  ASSERT_GE(duplicates.size(), 3u);

  // Rewritten as a new file (as editors save), removed, grown in place, and a name that another
  // program linked elsewhere: none of them is what the run left.
  const fs::path rewritten = duplicates[0], removed = duplicates[1], grown = duplicates[2];
  const fs::path replacement = rewritten.parent_path() / "new.tmp";
  std::ofstream(replacement, std::ios::binary) << "edited";
  fs::rename(replacement, rewritten);
  fs::remove(removed);
  testing::RecordingReporter reporter;
  {
    std::ofstream(grown, std::ios::binary | std::ios::app) << "more";
    EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  }
  const auto named = [&](const fs::path& path, const std::string& why) {
    return has_line(reporter, "  - [略過] " + path_display_text(path) + ": " + why);
  };
  EXPECT_TRUE(named(rewritten, "已不是執行時的硬連結 (已被另一個檔案取代)"));
  EXPECT_TRUE(named(removed, "檔案已不存在"));
  // Growing one name grew every name of the file.
  for (std::size_t i = 2; i < duplicates.size(); ++i) EXPECT_TRUE(named(duplicates[i], "檔案大小已變更"));
  EXPECT_TRUE(has_line(reporter, summary_line(0, 0)));
  EXPECT_EQ(testing::read_file(rewritten), "edited");
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::equivalent(grown, tree.copies[0]) || fs::equivalent(grown, tree.copies[1]));
}

TEST(UndoRun, ContentEditedInPlaceIsNotTakenForTheOriginal) {
  UndoTree tree;
  tree.run();
  const JournalContents journal = only_journal(tree.journals.path());
  // Same size, other bytes: the digest of the copy tells.
  {
    std::fstream edit(tree.copies[0], std::ios::binary | std::ios::in | std::ios::out);
    edit.seekp(10);
    edit << "EDITED";
  }
  const std::string edited = testing::read_file(tree.copies[0]);
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  for (const auto& entry : journal.entries) {
    EXPECT_TRUE(has_line(reporter, "  - [略過] " + path_display_text(entry.path) + ": 內容在執行後已被修改"));
    EXPECT_TRUE(fs::equivalent(entry.path, tree.copies[0]));
  }
  EXPECT_EQ(testing::read_file(tree.copies[1]), edited);
}

TEST(UndoRun, AJournalCutPartWayStillUndoesWhatItHolds) {
  UndoTree tree;
  tree.run();
  JournalContents journal = only_journal(tree.journals.path());
  const std::size_t recorded = journal.entries.size();
  std::string text = testing::read_file(journal.file);
  // Without the end line, half of the last replacement, and with a damaged line in between,
  // as a killed run or a stray edit leaves it.
  text.erase(text.rfind("{\"kind\":\"end\""));
  text.erase(text.size() - 40);
  const auto second_line = text.find('\n') + 1;
  text.insert(second_line, "{\"kind\":\"replacement\",\"path\n");
  std::ofstream(journal.file, std::ios::binary | std::ios::trunc) << text;

  journal = read_journal(journal.file);
  EXPECT_FALSE(journal.ended_in_order);
  EXPECT_EQ(journal.entries.size(), recorded - 1);
  EXPECT_EQ(journal.unreadable_lines, 1u);
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  EXPECT_TRUE(has_line(
      reporter, "此執行未依序結束；還原紀錄中記下的 " + std::to_string(recorded - 1) + " 個取代都會還原。"));
  EXPECT_TRUE(has_line(reporter, "還原紀錄中有 1 行無法讀取，已略過。"));
  for (const auto& entry : journal.entries)
    EXPECT_EQ(state_of(entry.path), tree.before.at(normalise_path(entry.path)));
}

// A journal names its run's method; one written before the method existed is of links and is
// undone as it always was.
TEST(UndoRun, AJournalWithoutAMethodIsOneOfLinks) {
  UndoTree tree;
  tree.run();
  JournalContents journal = only_journal(tree.journals.path());
  EXPECT_EQ(journal.method, ReplaceMethod::link);
  EXPECT_EQ(journal.clones, 0u);
  const std::size_t recorded = journal.entries.size();
  std::string text = testing::read_file(journal.file);
  const std::string method = ",\"method\":\"link\"";
  ASSERT_LT(text.find(method), text.find('\n'));
  text.erase(text.find(method), method.size());
  std::ofstream(journal.file, std::ios::binary | std::ios::trunc) << text;

  journal = read_journal(journal.file);
  EXPECT_EQ(journal.method, ReplaceMethod::link);
  EXPECT_EQ(journal.entries.size(), recorded);
  EXPECT_EQ(journal.unreadable_lines, 0u);
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  for (const auto& path : tree.all()) EXPECT_EQ(state_of(path), tree.before.at(path)) << path;
}

// Journals of the first form spell each time as one count of nanoseconds; they are read and
// undone as they always were, and a new journal spells each as seconds and nanoseconds apart.
TEST(UndoRun, AJournalOfTheFirstFormGivesBackTheTimesItHolds) {
  UndoTree tree;
  tree.run();
  const JournalContents written = only_journal(tree.journals.path());
  std::string first_form;
  std::istringstream lines(testing::read_file(written.file));
  for (std::string text; std::getline(lines, text);) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(text);
    const auto as_ns = [](nlohmann::ordered_json& object, const std::string& name,
                          const std::string& old_name) {
      ASSERT_FALSE(object.contains(old_name));
      const std::int64_t nanoseconds = object.at(name + "_nsec").get<std::int64_t>();
      ASSERT_GE(nanoseconds, 0);
      ASSERT_LT(nanoseconds, 1'000'000'000);
      object[old_name] = object.at(name + "_sec").get<std::int64_t>() * 1'000'000'000 + nanoseconds;
      object.erase(name + "_sec");
      object.erase(name + "_nsec");
    };
    if (line["kind"] == "run") {
      EXPECT_EQ(line["version"], 2);
      line["version"] = 1;
      as_ns(line, "start", "start_ns");
    } else if (line.contains("before")) {
      as_ns(line["before"], "mtime", "modified_ns");
      as_ns(line["before"], "atime", "accessed_ns");
    }
    first_form += line.dump() + "\n";
  }
  std::ofstream(written.file, std::ios::binary | std::ios::trunc) << first_form;

  const JournalContents journal = read_journal(written.file);
  EXPECT_EQ(journal.unreadable_lines, 0u);
  EXPECT_EQ(journal.start_ns, written.start_ns);
  ASSERT_EQ(journal.entries.size(), written.entries.size());
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    EXPECT_EQ(journal.entries[i].before_metadata.modified_ns, written.entries[i].before_metadata.modified_ns);
    EXPECT_EQ(journal.entries[i].before_metadata.accessed_ns, written.entries[i].before_metadata.accessed_ns);
  }
  testing::RecordingReporter reporter;
  EXPECT_EQ(undo_run(journal, false, reporter), RunEnd::in_order);
  for (const auto& path : tree.all()) EXPECT_EQ(state_of(path), tree.before.at(path)) << path;
}

// What a second undo must leave as it found: the file behind each name, its link count and its
// times, read with stat before anything reads the content.
struct NameState {
  std::uint64_t device = 0, file_id = 0, link_count = 0;
  fs::file_time_type modified;
  std::int64_t accessed_ns = 0;  // not read on Windows
  bool operator==(const NameState&) const = default;
};

std::map<fs::path, NameState> names_under(const fs::path& folder) {
  std::map<fs::path, NameState> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const testing::LinkStatus link = testing::link_status(entry.path());
    NameState state{link.device, link.file_id, link.link_count, fs::last_write_time(entry.path())};
    if (!testing::running_on_windows()) {
      testing::SystemStatus info;
      EXPECT_TRUE(testing::system_status(entry.path(), info));
      state.accessed_ns = info.accessed_ns;
    }
    names[normalise_path(entry.path())] = state;
  }
  return names;
}

// A name that was a file of its own before the run and is not the kept file.
const JournalEntry& copy_entry(const UndoTree& tree, const JournalContents& journal) {
  for (const auto& entry : journal.entries)
    if (std::find(tree.copies.begin(), tree.copies.end(), normalise_path(entry.path)) != tree.copies.end())
      return entry;
  ADD_FAILURE() << "no copy was replaced";
  return journal.entries.front();
}

// Undoing a run again: a run undone whole (names removed since included) is said to be and left
// as it is; a name still of its kept file, as a path that failed or an undo killed before its
// line leaves it, is restored as on the first undo.
TEST(UndoRun, ARunUndoneBeforeIsSaidToBeAndOnlyWhatIsStillLinkedIsRestored) {
  struct Case {
    const char* name;
    bool remove_a_name, relink_a_name, cut_the_undo_line;
    bool said_undone;
  };
  const std::vector<Case> cases = {
      {"undone whole", false, false, false, true},
      {"a name removed since", true, false, false, true},
      {"a path that failed stays linked", false, true, false, false},
      {"an undo killed before its line", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoTree tree;
    tree.run();
    const JournalContents run = only_journal(tree.journals.path());
    testing::RecordingReporter first;
    ASSERT_EQ(undo_run(run, false, first), RunEnd::in_order);
    const JournalEntry& chosen = copy_entry(tree, run);
    if (c.remove_a_name) fs::remove(chosen.path);
    if (c.relink_a_name) {
      fs::remove(chosen.path);
      fs::create_hard_link(chosen.kept_path, chosen.path);
    }
    if (c.cut_the_undo_line) {
      std::string text = testing::read_file(run.file);
      text.erase(text.rfind("{\"kind\":\"undo\""));
      std::ofstream(run.file, std::ios::binary | std::ios::trunc) << text;
    }
    const std::string journal_text = testing::read_file(run.file);
    const JournalContents again = read_journal(run.file);
    ASSERT_EQ(again.undone_time.has_value(), !c.cut_the_undo_line);
    const std::map<fs::path, NameState> before = names_under(tree.tree.path());

    testing::RecordingReporter reporter;
    EXPECT_EQ(undo_run(again, false, reporter), RunEnd::in_order);
    EXPECT_EQ(reporter.finished_count, 1);
    const std::map<fs::path, NameState> after = names_under(tree.tree.path());
    if (c.said_undone) {
      EXPECT_TRUE(has_line(reporter, "此執行已於 " + *again.undone_time + " 還原，沒有需要還原的檔案。"));
      EXPECT_EQ(after, before);
      EXPECT_EQ(testing::read_file(run.file), journal_text);
      for (const auto& line : reporter.lines) EXPECT_FALSE(line.starts_with("  - [")) << line;
      EXPECT_FALSE(has_line(reporter, summary_line(0, 0)));
    } else {
      for (const auto& line : reporter.lines) EXPECT_EQ(line.find("此執行已於 "), std::string::npos) << line;
      EXPECT_TRUE(has_line(reporter, summary_line(1, SIZE)));
      EXPECT_FALSE(fs::equivalent(chosen.path, chosen.kept_path));
      // The kept file loses a name and is read for the copy; every other file is as it was.
      const auto others = [&](std::map<fs::path, NameState> names) {
        std::erase_if(names, [&](const auto& name) {
          return name.first == normalise_path(chosen.path) ||
                 (name.second.device == chosen.kept_identity.device &&
                  name.second.file_id == chosen.kept_identity.file_id);
        });
        return names;
      };
      EXPECT_EQ(others(after), others(before));
    }
    for (const auto& path : tree.all()) {
      if (c.remove_a_name && path == normalise_path(chosen.path)) {
        EXPECT_FALSE(fs::exists(path));
        continue;
      }
      EXPECT_EQ(state_of(path), tree.before.at(path)) << path;
    }
  }
}

// The same tree, built afresh in the same place before each run, so logs compare line for line.
Lines run_lines(const testing::TempFolder& tree, const fs::path& journal_folder) {
  fs::remove_all(tree.path());
  const std::string content = testing::seeded_content(1000, 3);
  tree.write("a.jpg", content);
  tree.write("sub/b.jpg", content);
  tree.write("c.pdf", testing::seeded_content(1000, 4));
  testing::RecordingReporter reporter;
  EXPECT_EQ(process_files(options_for(tree.path(), journal_folder), reporter), RunEnd::in_order);
  return reporter.lines_without_times();
}

TEST(UndoRun, ARunPrintsWhatItPrintedWithoutAJournalAndTellsAJournalItCannotWriteOnce) {
  testing::TempFolder tree, journals("journals");
  const Lines without = run_lines(tree, {});
  EXPECT_EQ(run_lines(tree, journals.path() / "runs"), without);
  EXPECT_EQ(list_journals(journals.path() / "runs").size(), 1u);

  // A file where the folder should be: the journal cannot be made, the run goes on.
  std::ofstream(journals.path() / "blocked") << "x";
  const Lines blocked = run_lines(tree, journals.path() / "blocked" / "runs");
  ASSERT_EQ(blocked.size(), without.size() + 1);
  const auto header =
      std::find(blocked.begin(), blocked.end(), std::string(REPLACE_DUPLICATES_STEP.header_line));
  ASSERT_NE(header, blocked.begin());
  EXPECT_TRUE((header - 1)->starts_with("無法寫入還原紀錄，本次執行將無法還原: ")) << *(header - 1);
  Lines rest = blocked;
  rest.erase(rest.begin() + (header - 1 - blocked.begin()));
  EXPECT_EQ(rest, without);
  EXPECT_TRUE(fs::equivalent(tree.path() / "a.jpg", tree.path() / "sub" / "b.jpg"));
}

TEST(UndoRun, ARunThatReplacesNothingLeavesNoJournal) {
  testing::TempFolder tree, journals("journals");
  tree.write("a.jpg", "one");
  tree.write("b.jpg", "two");
  testing::RecordingReporter reporter;
  process_files(options_for(tree.path(), journals.path()), reporter);
  tree.write("b.jpg", "one");
  process_files(options_for(tree.path(), journals.path()), reporter);  // links a and b
  process_files(options_for(tree.path(), journals.path()), reporter);  // finds them linked already
  EXPECT_EQ(list_journals(journals.path()).size(), 1u);
}

TEST(SplitLinks, ANameOfASharedFileBecomesItsOwnFileWithThatFilesMetadata) {
  testing::TempFolder tree;
  const fs::path first = normalise_path(tree.write("first.jpg", testing::seeded_content(SIZE, 5)));
  const fs::path second = normalise_path(tree.path() / "second.jpg");
  fs::create_hard_link(first, second);
  fs::last_write_time(first, fs::file_time_type::clock::now() - std::chrono::hours(50));
  const fs::path alone = normalise_path(tree.write("alone.jpg", "alone"));
  const PathState before = state_of(second);

  testing::RecordingReporter reporter;
  EXPECT_EQ(split_links({second, alone}, true, reporter).end, RunEnd::in_order);
  EXPECT_FALSE(fs::equivalent(first, second));
  EXPECT_EQ(state_of(second), before);
  EXPECT_EQ(state_of(first), before);
  EXPECT_EQ(fs::hard_link_count(first), 1u);
  EXPECT_TRUE(has_line(reporter, "  - [已還原] " + path_display_text(second)));
  EXPECT_TRUE(
      has_line(reporter, "  - [略過] " + path_display_text(alone) + ": 已是獨立的檔案 (沒有其他硬連結)"));
  EXPECT_TRUE(has_line(reporter, summary_line(1, SIZE)));
}

}  // namespace
}  // namespace fenwyrd
