#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "scan/journal/restore_file.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/journal/undo_run.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/folder_link.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// What a file outside the run's folder must keep through the undo: its file, bytes and times.
struct OutsideState {
  FileIdentity identity;
  std::string content;
  std::int64_t modified_ns = 0, accessed_ns = 0;
  bool operator==(const OutsideState&) const = default;
};

OutsideState outside_state(const fs::path& path) {
  OutsideState state;
  // Read first: a first reading may move the access time, a second one does not.
  state.content = testing::read_file(path);
  if (testing::running_on_windows()) {
    FileMetadata metadata;
    state.identity = read_status(path, metadata).identity;
    state.modified_ns = metadata.modified_ns;
    state.accessed_ns = metadata.accessed_ns;
    return state;
  }
  // Read with stat itself, not the engine's layer.
  testing::SystemStatus info;
  EXPECT_TRUE(testing::system_status(path, info)) << path;
  state.identity = {info.device, info.file_id};
  state.modified_ns = info.modified_ns;
  state.accessed_ns = info.accessed_ns;
  return state;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string json_text(const fs::path& path) {
  std::string text;
  for (const char c : path_display_text(path)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return "\"" + text + "\"";
}

// A run over base/t that linked a.jpg, b.jpg and sub/v.jpg to one kept file, and base/outside
// beside it holding a file of the same bytes, as a user who may write in the tree prepares it.
struct ConfinedTree {
  testing::TempFolder base{"confined"};
  testing::TempFolder journals{"journals"};
  fs::path folder = normalise_path(base.path() / "t");
  fs::path outside = normalise_path(base.path() / "outside");
  fs::path victim = outside / "v.jpg";
  std::string content = testing::seeded_content(50000, 11);
  JournalContents journal;
  fs::path kept;

  ConfinedTree() {
    for (const char* name : {"a.jpg", "b.jpg", "sub/v.jpg"}) base.write(fs::path("t") / name, content);
    base.write("outside/v.jpg", content);
    ScanOptions options;
    options.directory = folder.string();
    options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
    options.journal_folder = journals.path();
    testing::RecordingReporter reporter;
    EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
    const auto journals_made = list_journals(journals.path());
    EXPECT_EQ(journals_made.size(), 1u);
    if (journals_made.empty()) return;
    journal = read_journal(journals_made.front().file);
    EXPECT_EQ(journal.entries.size(), 2u);
    if (!journal.entries.empty()) kept = normalise_path(journal.entries.front().kept_path);
  }

  // Rewrites the journal's lines of path (the one written ahead and the verified one): they name
  // written instead, and claim the file outside as the one the run linked it to, so that only the
  // confinement stands between the undo and that file.
  void redirect_line(const fs::path& path, const fs::path& written) {
    std::string text = testing::read_file(journal.file);
    const FileStatus victim_status = read_status(victim);
    const std::string named = "\"path\":" + json_text(path) + ",";
    std::size_t lines = 0;
    for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) {
      const std::size_t line_end = text.find('\n', at);
      std::string line = text.substr(at, line_end - at);
      line.replace(0, named.size() - 1, "\"path\":" + json_text(written));
      const std::size_t kept_at = line.find("\"kept\":{");
      ASSERT_NE(kept_at, std::string::npos) << line;
      line.replace(kept_at, line.find('}', kept_at) + 1 - kept_at,
                   "\"kept\":{\"device\":" + std::to_string(victim_status.identity.device) +
                       ",\"file_id\":" + std::to_string(victim_status.identity.file_id) + "}");
      text.replace(at, line_end - at, line);
      ++lines;
    }
    ASSERT_NE(lines, 0u) << path << "\n" << text;
    std::ofstream(journal.file, std::ios::binary | std::ios::trunc) << text;
    journal = read_journal(journal.file);
  }
};

// A journal line tampered to name a file outside the run's folder, or a folder of the run swapped
// for a link to a folder outside it after the run: undo refuses that line, writes nothing
// outside, and restores the other lines.
TEST(UndoConfinement, APathLeadingOutsideTheRunsFolderIsRefusedAndTheRestIsRestored) {
  const struct {
    const char* name;
    // Tampers with the tree and the journal; returns the path as the journal now names it, or
    // empty with why the case cannot be made here in skipped.
    std::function<fs::path(ConfinedTree&, std::string& skipped)> tamper;
  } cases[] = {
      {"absolute path outside",
       [](ConfinedTree& tree, std::string&) {
         tree.redirect_line(tree.folder / "sub" / "v.jpg", tree.victim);
         return tree.victim;
       }},
      {"parent component",
       [](ConfinedTree& tree, std::string&) {
         const fs::path written = tree.folder / ".." / "outside" / "v.jpg";
         tree.redirect_line(tree.folder / "sub" / "v.jpg", written);
         return written;
       }},
      {"folder swapped for a link",
       [](ConfinedTree& tree, std::string& skipped) {
         const fs::path path = tree.folder / "sub" / "v.jpg";
         // The journal's own line, pointed at the file outside only by what it claims to be.
         tree.redirect_line(path, path);
         fs::remove_all(tree.folder / "sub");
         skipped = testing::make_folder_link(tree.outside, tree.folder / "sub");
         return path;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfinedTree tree;
    ASSERT_EQ(tree.journal.entries.size(), 2u);
    ASSERT_EQ(tree.kept.parent_path(), tree.folder) << "the test needs a kept file outside sub/";
    std::string skipped;
    const fs::path refused = c.tamper(tree, skipped);
    if (!skipped.empty()) {
      std::cout << "case left out (" << c.name << "): " << skipped << "\n";
      continue;
    }
    const OutsideState outside_before = outside_state(tree.victim);
    const auto names_before = names_in(tree.outside);
    const auto outside_folder_time = fs::last_write_time(tree.outside);

    testing::RecordingReporter reporter;
    EXPECT_EQ(undo_run(tree.journal, true, reporter), RunEnd::in_order);

    const auto line =
        std::find(reporter.lines.begin(), reporter.lines.end(), "  - [略過] " + path_display_text(refused));
    EXPECT_TRUE(line != reporter.lines.end() && line + 1 != reporter.lines.end() &&
                *(line + 1) == OUTSIDE_RUN_FOLDER_TEXT)
        << ::testing::PrintToString(reporter.lines);
    EXPECT_EQ(outside_state(tree.victim), outside_before);
    EXPECT_EQ(names_in(tree.outside), names_before);
    EXPECT_EQ(fs::last_write_time(tree.outside), outside_folder_time);
    // The line left as the run wrote it is restored: its own file again, with the bytes.
    for (const char* name : {"a.jpg", "b.jpg"}) {
      const fs::path path = tree.folder / name;
      if (path == tree.kept) continue;
      EXPECT_FALSE(fs::equivalent(path, tree.kept)) << path;
      EXPECT_EQ(testing::read_file(path), tree.content) << path;
    }
    // The refused line's own path was the run's, and it stays a name of the kept file.
    if (c.name != std::string("folder swapped for a link")) {
      EXPECT_TRUE(fs::equivalent(tree.folder / "sub" / "v.jpg", tree.kept));
    }
    EXPECT_NE(std::find(reporter.lines.begin(), reporter.lines.end(),
                        "已還原 1 個檔案，使用了 0.05 MB 的磁碟空間。"),
              reporter.lines.end());
  }
}

}  // namespace
}  // namespace fenwyrd
