/*
 * Runs the command-line program on throwaway trees whose files duplicate each other, so a file
 * that should be left out but is not shows up as a link. Snapshots of the tree taken before and
 * after a run are compared whole, and the program's messages, JSON report and history are checked
 * beside them. An OwnDataFolder has to exist before the first run, because it sets the environment
 * variable through which the child process finds its journals. Reports go to a separate folder,
 * outside the tree being searched.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/run_history.hpp"
#include "tests/cli/cli_exclude_cases.hpp"
#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// What a run must leave of a name: its file, its links, its content and its times.
struct NameState {
  std::uint64_t file_id = 0, link_count = 0;
  fs::file_time_type modified;
  std::string content;
  // Both stay 0 where the system gives no such times, so two snapshots still compare equal there.
  std::int64_t accessed_ns = 0, changed_ns = 0;  // not read on Windows
  bool operator==(const NameState&) const = default;
};

// The content is read before the system status, so the recorded access time already includes any
// effect of this function's own read.
NameState name_state(const fs::path& path) {
  const auto status = link_status(path);
  NameState state{status.file_id, status.link_count, fs::last_write_time(path), read_file(path)};
  if (SystemStatus info; system_status(path, info)) {
    state.accessed_ns = info.accessed_ns;
    state.changed_ns = info.changed_ns;
  }
  return state;
}

// Keyed by relative name, so comparing two maps also catches a regular file that appeared or
// vanished. Folders and symbolic links get no entry.
std::map<std::string, NameState> tree_state(const fs::path& folder) {
  std::map<std::string, NameState> state;
  for (const auto& name : tree_names(folder)) {
    const auto path = folder / fs::u8path(name);
    // symlink_status does not follow a link, so a linked rule file is not recorded as if it were
    // its target.
    if (fs::is_regular_file(fs::symlink_status(path))) state[name] = name_state(path);
  }
  return state;
}

// Refused before anything is read: exit 2 naming what is wrong, and the tree, the history and
// the journals as they were.
TEST(CliExclude, BadInputIsRefusedAndChangesNothing) {
  // An empty text means the case is ready to run; any other text is the reason for skipping it.
  const auto none = [](const TempFolder&) { return std::string(); };
  // The limits are compared in bytes: 2K is 2048, one more than 2047, and the message must show
  // the converted number.
  std::vector<BadInput> cases = {
      {"a size that is no number", {"--min-size", "many"}, "無效的檔案大小: many", none},
      {"a size of another unit", {"--max-size", "10KB"}, "無效的檔案大小: 10KB", none},
      {"a negative size", {"--min-size=-1"}, "無效的檔案大小: -1", none},
      {"a size too large", {"--max-size", "99999999999999999999"}, "無效的檔案大小", none},
      {"a minimum above the maximum", {"--min-size", "2K", "--max-size", "2047"}, "最小檔案大小 (2048", none},
      {"a rule file that is not UTF-8",
       {},
       "排除規則檔的第 2 行不是有效的 UTF-8 文字",
       [](const TempFolder& tree) {
         tree.write(".fenwyrdignore", "*.png\nbad\xff\n");
         return std::string();
       }},
      {"a rule file that is a folder",
       {},
       "排除規則檔是資料夾",
       [](const TempFolder& tree) {
         fs::create_directory(tree.path() / ".fenwyrdignore");
         return std::string();
       }},
      {"a rule file that is a symbolic link",
       {},
       "排除規則檔是符號連結",
       [](const TempFolder& tree) {
         // The target holds a valid rule, which leaves the link itself as the only reason to
         // refuse.
         tree.write("rules.txt", "*.png\n");
         return make_symbolic_link(tree.path() / "rules.txt", tree.path() / ".fenwyrdignore");
       }},
  };
  for (BadInput& bad : system_bad_inputs()) cases.push_back(std::move(bad));
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    const OwnDataFolder data;
    const TempFolder tree;
    // Two equal files and --yes: a run that went ahead would link them, and the new file id and
    // link count would break the comparison below.
    const std::string content = seeded_content(4096, 1);
    tree.write("a.jpg", content);
    tree.write("sub/b.jpg", content);
    if (const std::string unavailable = bad.prepare(tree); !unavailable.empty()) {
      std::fprintf(stderr, "%s: not shown: %s\n", bad.name, unavailable.c_str());
      continue;
    }
    // Taken after prepare, so the bad rule file itself must also survive unchanged.
    const auto before = tree_state(tree.path());
    std::vector<std::string> arguments = {"--yes"};
    arguments.insert(arguments.end(), bad.options.begin(), bad.options.end());
    arguments.push_back(path_text(tree.path()));
    const auto result = run_cli(arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(bad.error_text), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(tree_state(tree.path()), before);
    EXPECT_FALSE(load_history(history_file()).contains(path_text(tree.path())));
    // The data folder may be missing or empty; a journal left in it fails the case.
    EXPECT_TRUE(!fs::exists(data.path()) || tree_names(data.path()).empty()) << path_text(data.path());
  }
}

// A backup beside the originals stays a backup: not one of its files is touched, while the
// duplicates elsewhere still become links; the report names the rules by where they came from.
TEST(CliExclude, ABackupFolderLeftOutIsNotTouchedAndTheRestIsLinked) {
  const OwnDataFolder data;
  const TempFolder tree;
  const TempFolder reports{"reports"};
  // Both contents have the same size, so only their bytes keep the pictures in two groups.
  const std::string first = seeded_content(8192, 1);
  const std::string second = seeded_content(8192, 2);
  const auto a = tree.write("Photos/a.jpg", first);
  const auto a_copy = tree.write("Photos/2024/a.jpg", first);
  const auto b = tree.write("Photos/b.png", second);
  const auto b_copy = tree.write("Photos/b copy.png", second);
  // Each backup file equals a photo outside Backup, so it would join that photo's group if the
  // rule failed.
  for (const char* name : {"Backup/Photos/a.jpg", "Backup/Photos/2024/a.jpg", "Backup/Photos/b.png"})
    tree.write(fs::u8path(name), std::string(name).ends_with(".png") ? second : first);
  // A folder's own rule file applies below it as well.
  tree.write("Photos/.fenwyrdignore", "# thumbnails\n*.tmp.jpg\n");
  // Same content as a.jpg, so only the rule in Photos keeps it out of that group.
  tree.write("Photos/x.tmp.jpg", first);
  const auto backup_before = tree_state(tree.path() / "Backup");
  const auto left_out_before = name_state(tree.path() / "Photos/x.tmp.jpg");

  const auto report = reports.path() / "report.json";
  const auto result =
      run_cli({"--yes", "--exclude", "Backup/", "--report", path_text(report), path_text(tree.path())});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The qualifier is needed: inside its own initializer, the plain name already means this
  // variable, not the function.
  const std::string line_end(testing::line_end());
  // The four are a.jpg, its copy, b.png and its copy. x.tmp.jpg is the one file skipped; Backup
  // counts as one folder and its three files are not counted.
  EXPECT_NE(result.out.find("找到 4 個符合條件的檔案。" + line_end +
                            "已依排除規則略過 1 個檔案、1 個資料夾。" + line_end),
            std::string::npos)
      << result.out;
  EXPECT_EQ(tree_state(tree.path() / "Backup"), backup_before);
  EXPECT_EQ(name_state(tree.path() / "Photos/x.tmp.jpg"), left_out_before);
  EXPECT_EQ(link_status(a).file_id, link_status(a_copy).file_id);
  EXPECT_EQ(link_status(b).file_id, link_status(b_copy).file_id);
  // Exactly the two photos: a third link would mean x.tmp.jpg or a backup file was drawn in.
  EXPECT_EQ(link_status(a).link_count, 2u);

  std::ifstream in(report, std::ios::binary);
  const auto document = nlohmann::json::parse(in);
  // The array order matters: command-line rules come before those of a file, and the comment line
  // of the rule file is not listed.
  nlohmann::json expected = nlohmann::json::parse(R"({"rules": [
      {"origin": "command-line", "rules": ["Backup/"]}, {"origin": "file", "rules": ["*.tmp.jpg"]}]})");
  // Filled in here because the temporary folder's path is known only at run time.
  expected["rules"][1]["file"] = path_text(tree.path() / "Photos" / ".fenwyrdignore");
  EXPECT_EQ(document["options"]["exclude"], expected);
  if (!running_on_windows()) {
    const std::string check = std::string("python3 '") + FENWYRD_SOURCE_DIR + "/tools/validate-report.py' '" +
                              report.string() + "' '" + FENWYRD_SOURCE_DIR + "/report.schema.json'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
  }
}

// The tree's own rule files are read by default, and not at all with --no-ignore-files: that run
// prints what a run without rules prints.
TEST(CliExclude, RuleFilesAreReadUnlessTurnedOff) {
  const OwnDataFolder data;
  const TempFolder tree;
  const std::string content = seeded_content(4096, 1);
  const auto a = tree.write("a.jpg", content);
  const auto b = tree.write("sub/b.jpg", content);
  // Applies to sub alone, so b.jpg is left out while a.jpg above it is still found: one file
  // found, one skipped.
  tree.write("sub/.fenwyrdignore", "*.jpg\n");
  // A preview links nothing, so the second run starts from the same two separate files.
  const auto read = run_cli({"--preview", path_text(tree.path())});
  EXPECT_NE(read.out.find("找到 1 個符合條件的檔案。"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("已依排除規則略過 1 個檔案、0 個資料夾。"), std::string::npos) << read.out;
  const auto not_read = run_cli({"--yes", "--no-ignore-files", path_text(tree.path())});
  EXPECT_EQ(not_read.exit_code, 0);
  EXPECT_NE(not_read.out.find("找到 2 個符合條件的檔案。"), std::string::npos) << not_read.out;
  // With rule files off, the line about skipped files is missing altogether, not printed with
  // zeros.
  EXPECT_EQ(not_read.out.find("已依排除規則"), std::string::npos) << not_read.out;
  EXPECT_EQ(link_status(a).file_id, link_status(b).file_id);
}

// A preview's plan keeps the rules it was made with, and is carried out as any other.
TEST(CliExclude, APlanMadeWithRulesIsCarriedOut) {
  const OwnDataFolder data;
  const TempFolder tree;
  const TempFolder reports{"reports"};
  const std::string content = seeded_content(8192, 1);
  const auto a = tree.write("a.jpg", content);
  const auto b = tree.write("b.jpg", content);
  const auto backup = tree.write("Backup/a.jpg", content);
  const auto plan = reports.path() / "plan.json";
  ASSERT_EQ(run_cli({"--preview", "--exclude", "Backup/", "--min-size", "1K", "--report", path_text(plan),
                     path_text(tree.path())})
                .exit_code,
            0);
  std::ifstream in(plan, std::ios::binary);
  // 1K is stored as 1024 bytes, and a limit that was not given has no member.
  EXPECT_EQ(nlohmann::json::parse(in)["options"]["exclude"],
            nlohmann::json::parse(
                R"({"rules": [{"origin": "command-line", "rules": ["Backup/"]}], "min_size": 1024})"));
  // Neither folder nor rules are passed again; both have to come from the plan.
  const auto applied = run_cli({"--apply", path_text(plan), "--yes"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(link_status(a).file_id, link_status(b).file_id);
  // The backup has the same bytes as a and b, so a single link shows that applying the plan did
  // not widen it.
  EXPECT_EQ(link_status(backup).link_count, 1u);
}

}  // namespace
}  // namespace fenwyrd::testing
