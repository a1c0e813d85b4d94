/*
 * Drives the command line program through preview, apply and undo on a tree with three groups of
 * three equal files, and reads the outcome from the disk: file ids, link counts, contents and
 * access times. A preview writes a JSON plan, the test edits the plan or the files, and --apply
 * then works from that plan. Each test makes its OwnDataFolder before it starts the program, and
 * records the state of the tree before the apply so that there is something to compare with.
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

#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/symbolic_link.hpp"
#include "tests/support/system_status.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// JSON text is UTF-8. Going through u8string says so to the path; a plain std::string would be
// read in the system's code page on Windows.
fs::path path_of(const Json& text) {
  const std::string utf8 = text.get<std::string>();
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Truncates in place, so an existing file keeps its file id and a changed id later means that
// something replaced it.
void overwrite(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// Leaves out the digest cache, which on Windows lies in the data folder too.
std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  // A folder that was never made counts as 0; the iterator would throw on it.
  if (fs::exists(folder))
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator();
         ++entry) {
      // Stops the descent into this folder alone; the loop goes on with its siblings.
      if (entry->is_directory() && entry->path().filename() == "cache") entry.disable_recursion_pending();
      count += entry->is_regular_file() ? 1 : 0;
    }
  return count;
}

// Takes either line end, as the program's output may hold "\r\n" on Windows. Only the end of the
// line is tied down: text in front of it on the same line does not prevent a match.
bool has_line(const std::string& out, const std::string& line) {
  return out.find(line + "\n") != std::string::npos || out.find(line + "\r\n") != std::string::npos;
}

// A file id is unique only within its device, so both must agree before two names count as one
// file.
bool one_file(const fs::path& first, const fs::path& second) {
  const LinkStatus a = link_status(first), b = link_status(second);
  return a.device == b.device && a.file_id == b.file_id;
}

Json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Json::parse(in);
}

// ordered_json keeps members in the order they were read, so an edited plan keeps the member order
// the preview gave it.
void write_json(const fs::path& file, const Json& document) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << document.dump(2);
}

// Three groups of different sizes, each of three copies in folders x, y and z.
struct ThreeGroups {
  TempFolder tree;
  std::map<std::uint64_t, std::vector<fs::path>> paths;  // by size

  // The seed rises with the size: 3000 gets content 1, 5000 content 2 and 7000 content 3. The undo
  // test rebuilds the contents from these numbers, so the order of the sizes must stay. Each
  // vector lists its paths in the order x, y, z.
  ThreeGroups() {
    std::uint32_t seed = 1;
    for (const std::uint64_t size : {3000u, 5000u, 7000u}) {
      const std::string content = seeded_content(size, seed++);
      for (const char* folder : {"x", "y", "z"})
        paths[size].push_back(tree.write(fs::path(folder) / ("f" + std::to_string(size) + ".jpg"), content));
    }
  }
  // The plan's group of this size.
  static Json& group_of(Json& plan, std::uint64_t size) {
    // Returns a reference into the plan, so that a change to the group changes the plan itself.
    // Groups are sought by size because the tests do not rely on their order in the report.
    for (Json& group : plan["groups"])
      if (group["size"] == size) return group;
    throw std::runtime_error("no group of size " + std::to_string(size));
  }
};

// Access times a day apart from each other and from now, so that one given back is told apart.
void set_access_time(const fs::path& file, std::int64_t seconds) {
  // ASSERT needs a function returning void, and on failure it leaves this helper only, not the
  // calling test.
  ASSERT_TRUE(set_access_seconds(file, seconds)) << file;
}
std::int64_t access_time(const fs::path& file) {
  SystemStatus info;
  EXPECT_TRUE(system_status(file, info)) << file;
  // Whole seconds, the unit set_access_time writes; the division drops any fraction.
  return info.accessed_ns / 1'000'000'000;
}

std::map<fs::path, LinkStatus> statuses_of(const fs::path& folder) {
  std::map<fs::path, LinkStatus> statuses;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) statuses[entry.path()] = link_status(entry.path());
  return statuses;
}

// With equal sizes, finding each path of a in b proves that both hold the same paths. File id and
// link count together show a replaced file as well as one that gained or lost a name.
bool same_statuses(const std::map<fs::path, LinkStatus>& a, const std::map<fs::path, LinkStatus>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [path, status] : a) {
    const auto other = b.find(path);
    if (other == b.end() || other->second.file_id != status.file_id ||
        other->second.link_count != status.link_count)
      return false;
  }
  return true;
}

// Each group gets another kind of edit. Of size 3000 nothing is ticked, so all three files stay
// apart; of size 5000 one duplicate is unticked and the other linked; of size 7000 the second
// duplicate becomes the kept file and the former kept file a duplicate. After the undo all nine
// files must be separate again with their first contents.
TEST(CliApply, OnlyTheTickedDuplicatesBecomeLinksOfTheChosenKeptFilesAndUndoSeparatesThemAgain) {
  const OwnDataFolder data;
  ThreeGroups files;
  // The plan lies beside the tree, not in it, so it is not among the files that are previewed and
  // compared.
  const fs::path plan_file =
      files.tree.path().parent_path() / (files.tree.path().filename().string() + ".plan.json");
  // Deletes the plan even when an ASSERT leaves the test early; the tree's own clean-up would not
  // reach a file outside it.
  struct Removed {
    fs::path file;
    ~Removed() { fs::remove(file); }
  } removed{plan_file};
  // Windows keeps access times of its own that this test does not compare.
  if (!running_on_windows()) {
    // The day is added before each use: the first file gets 1'700'086'400 and the ninth
    // 1'700'777'600, so no two files share a time.
    std::int64_t day = 1'700'000'000;
    for (const auto& [size, paths] : files.paths)
      for (const auto& path : paths) set_access_time(path, day += 86'400);
  }
  const CliResult preview =
      run_cli({"--preview", "--report", path_text(plan_file), path_text(files.tree.path())});
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  // Taken after the preview, so that whatever the preview did to the files is not put down to the
  // apply.
  const auto before = statuses_of(files.tree.path());
  std::map<fs::path, std::int64_t> before_access;
  if (!running_on_windows())
    for (const auto& [size, paths] : files.paths)
      for (const auto& path : paths) before_access[path] = access_time(path);

  Json plan = read_json(plan_file);
  // Untick a whole group, one duplicate of another, and keep another file in the third.
  for (Json& duplicate : ThreeGroups::group_of(plan, 3000)["duplicates"]) duplicate["link"] = false;
  Json& partly = ThreeGroups::group_of(plan, 5000);
  const fs::path unticked = path_of(partly["duplicates"][0]["path"]);
  partly["duplicates"][0]["link"] = false;
  Json& rekept = ThreeGroups::group_of(plan, 7000);
  // Copied by value, as the next assignments overwrite these members. Path and status move
  // together: a status describes one particular file, and a path with the other's status would
  // look like a changed file.
  const std::string old_kept = rekept["kept"];
  const Json old_kept_status = rekept["kept_status"];
  rekept["kept"] = rekept["duplicates"][1]["path"];
  rekept["kept_status"] = rekept["duplicates"][1]["status"];
  rekept["duplicates"][1]["path"] = old_kept;
  rekept["duplicates"][1]["status"] = old_kept_status;
  write_json(plan_file, plan);

  const CliResult applied = run_cli({"--apply", path_text(plan_file), "--yes", "--details"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;
  // 3 is 0 from size 3000, 1 from size 5000 and 2 from size 7000.
  EXPECT_NE(applied.out.find("總共處理了 3 個驗證成功的重複檔案。"), std::string::npos) << applied.out;
  EXPECT_EQ(applied.out.find("步驟 1/4"), std::string::npos);

  // An unchanged file id shows that the file was not replaced, which equal contents could not
  // tell.
  for (const auto& path : files.paths[3000])
    EXPECT_EQ(link_status(path).file_id, before.at(path).file_id) << path;
  const fs::path kept_5000 = path_of(partly["kept"]);
  for (const auto& path : files.paths[5000]) {
    if (path == unticked) {
      EXPECT_EQ(link_status(path).file_id, before.at(path).file_id);
      EXPECT_FALSE(one_file(path, kept_5000));
    } else {
      EXPECT_TRUE(one_file(path, kept_5000)) << path;
    }
  }
  const fs::path kept_7000 = path_of(rekept["kept"]);
  // Links in either direction would make the three names one file. The unchanged id proves that
  // the newly chosen file was the source and not the former kept one.
  EXPECT_EQ(link_status(kept_7000).file_id, before.at(kept_7000).file_id);
  for (const auto& path : files.paths[7000]) EXPECT_TRUE(one_file(path, kept_7000)) << path;
  for (const auto& [size, paths] : files.paths)
    for (const auto& path : paths) EXPECT_EQ(read_file(path), read_file(files.paths[size].front()));
  EXPECT_NE(run_cli({"--list-runs"}).out.find(path_text(files.tree.path()) + "  3 個取代  依序結束"),
            std::string::npos);

  const CliResult undone = run_cli({"--undo", "last"});
  ASSERT_EQ(undone.exit_code, 0) << undone.err << undone.out;
  for (const auto& [size, paths] : files.paths)
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(link_status(paths[i]).link_count, 1u) << paths[i];
      // Comparing with the next path, and the last with the first, covers all three pairs of a
      // group.
      EXPECT_FALSE(one_file(paths[i], paths[(i + 1) % paths.size()])) << paths[i];
      // A replaced duplicate gets back the access time it had before the apply, which read
      // nothing (this test has read them since, through the kept file's name).
      const bool replaced = (size == 5000 && paths[i] != kept_5000 && paths[i] != unticked) ||
                            (size == 7000 && paths[i] != kept_7000);
      // This check has to come before the read_file below, since reading may move the access time.
      if (replaced && !running_on_windows()) {
        EXPECT_EQ(access_time(paths[i]), before_access.at(paths[i])) << paths[i];
      }
      EXPECT_EQ(read_file(paths[i]), seeded_content(size, size == 3000 ? 1 : size == 5000 ? 2 : 3));
    }
}

// The plan is left as the preview wrote it and the disk changes instead. The apply must notice
// this from the recorded status, leave the changed file alone and still do the rest.
TEST(CliApply, AFileChangedAfterThePreviewIsLeftAsItIsWithItsLine) {
  const struct {
    const char* name;
    bool kept_changes;
    std::function<void(const fs::path&)> change;
    bool removed;
  } cases[] = {
      {"edited", false, [](const fs::path& p) { overwrite(p, seeded_content(5000, 99)); }, false},
      {"removed", false, [](const fs::path& p) { fs::remove(p); }, true},
      {"replaced by a copy of itself", false,
       [](const fs::path& p) {
         // Read before the removal, while there is still something to read. The new file has the
         // same bytes, so comparing contents alone would not find this change.
         const std::string content = read_file(p);
         fs::remove(p);
         overwrite(p, content);
       },
       false},
      {"the kept file edited", true, [](const fs::path& p) { overwrite(p, seeded_content(5000, 98)); },
       false},
  };
  // Each case has its own data folder and tree, because the apply links files and would spoil the
  // start of the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnDataFolder data;
    ThreeGroups files;
    const fs::path plan_file = data.path() / "plan.json";
    ASSERT_EQ(
        run_cli({"--preview", "--report", path_text(plan_file), path_text(files.tree.path())}).exit_code, 0);
    Json plan = read_json(plan_file);
    Json& group = ThreeGroups::group_of(plan, 5000);
    const fs::path kept = path_of(group["kept"]);
    const fs::path first = path_of(group["duplicates"][0]["path"]);
    const fs::path second = path_of(group["duplicates"][1]["path"]);
    // The change hits the kept file or the first duplicate; the second duplicate is never touched
    // and shows what happens to the rest of the group.
    const fs::path changed = c.kept_changes ? kept : first;
    c.change(changed);
    const std::string changed_content = c.removed ? "" : read_file(changed);
    const auto changed_status = c.removed ? LinkStatus{} : link_status(changed);

    const CliResult applied = run_cli({"--apply", path_text(plan_file), "--yes", "--details"});
    // A file that is passed over does not make the run fail: the exit code stays 0 and the details
    // name the file.
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    if (c.removed) {
      EXPECT_FALSE(fs::exists(changed));
      EXPECT_NE(applied.out.find("    -> 錯誤：處理失敗: "), std::string::npos) << applied.out;
    } else {
      EXPECT_EQ(read_file(changed), changed_content);
      EXPECT_EQ(link_status(changed).file_id, changed_status.file_id);
      EXPECT_TRUE(has_line(applied.out, "    -> 錯誤：處理失敗: 檔案在比對後已被修改: " + path_text(changed)))
          << applied.out;
    }
    // Without a valid kept file there is nothing to link to, so both duplicates stay on their own.
    // If just the first duplicate changed, the second is still linked.
    if (c.kept_changes) {
      EXPECT_FALSE(one_file(first, kept));
      EXPECT_FALSE(one_file(second, kept));
    } else {
      EXPECT_TRUE(one_file(second, kept));
    }
    // The other groups went ahead.
    for (const auto& path : files.paths[7000]) EXPECT_TRUE(one_file(path, files.paths[7000].front()));
    // Nine files and the folders x, y and z make 12 names, or 11 once a file is removed. A
    // temporary file left behind would raise the count.
    EXPECT_EQ(tree_names(files.tree.path()).size(), c.removed ? 11u : 12u);
  }
}

// Each case breaks a copy of one good plan in a single place, so the refusal can be tied to the
// member it names. Tree and history are compared after each case, which lets all cases share them.
TEST(CliApply, ABadPlanIsRefusedWithExitCode2AndChangesNothing) {
  const OwnDataFolder data;
  ThreeGroups files;
  const fs::path plan_file = data.path() / "plan.json";
  ASSERT_EQ(run_cli({"--preview", "--report", path_text(plan_file), path_text(files.tree.path())}).exit_code,
            0);
  const std::string good_text = read_file(plan_file);
  const Json good = Json::parse(good_text);
  const fs::path linked_folder = files.tree.path() / "w";
  // An empty answer means that the link was made; otherwise it holds the reason, and the case that
  // needs the link is left out. "w" leads to "y", so it adds no regular files to the tree.
  const std::string link_refusal = make_symbolic_link(files.tree.path() / "y", linked_folder, true);
  const auto before = statuses_of(files.tree.path());
  const std::string history_before = read_file(history_file());
  const std::string prefix = "無法使用計畫 " + path_text(plan_file) + ": ";
  const struct {
    const char* name;
    // A function, so that the text is built when its case runs and not when the table is.
    std::function<std::string()> text;
    std::string refusal;
  } cases[] = {
      {"not JSON", [] { return std::string("{\"fenwyrd_report\": 2"); }, "不是 JSON 文件"},
      {"version 1",
       [&] {
         Json plan = good;
         plan["fenwyrd_report"] = 1;
         return plan.dump();
       },
       "fenwyrd_report: 未知的格式（只能使用第 2 或第 3 版的預覽報告）"},
      {"a path outside the folder",
       [&] {
         Json plan = good;
         plan["groups"][0]["duplicates"][0]["path"] = path_text(files.tree.path().parent_path() / "f.jpg");
         return plan.dump();
       },
       "groups[0].duplicates[0].path: 不在計畫的資料夾內"},
      {"a path through a symbolic link",
       [&] {
         Json plan = good;
         // Each of x, y and z holds a file of every size, so this name exists behind the link. The
         // refusal is therefore about the way there, not about a missing file.
         const fs::path through =
             linked_folder / path_of(plan["groups"][1]["duplicates"][0]["path"]).filename();
         plan["groups"][1]["duplicates"][0]["path"] = path_text(through);
         return plan.dump();
       },
       "groups[1].duplicates[0].path: 途中經過符號連結或不是一般名稱，不依計畫處理"},
      {"sizes that differ",
       [&] {
         Json plan = good;
         plan["groups"][2]["duplicates"][1]["status"]["size"] = 1;
         return plan.dump();
       },
       "groups[2].duplicates[1].status.size: 與保留的檔案大小不同"},
      {"a duplicate that is its kept file",
       [&] {
         Json plan = good;
         plan["groups"][0]["duplicates"][1]["path"] = plan["groups"][0]["kept"];
         return plan.dump();
       },
       "groups[0].duplicates[1].path: 就是保留的檔案"},
      {"a duplicate given twice",
       [&] {
         Json plan = good;
         plan["groups"][0]["duplicates"][1]["path"] = plan["groups"][0]["duplicates"][0]["path"];
         return plan.dump();
       },
       "groups[0].duplicates[1].path: 在計畫中出現兩次"},
      {"no kept file",
       [&] {
         Json plan = good;
         plan["groups"][2].erase("kept");
         return plan.dump();
       },
       "groups[2].kept: 缺少此成員"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a path through a symbolic link" && !link_refusal.empty()) {
      std::printf("left out here (%s): %s\n", c.name, link_refusal.c_str());
      continue;
    }
    {
      // The block closes the stream, and so writes out the plan, before the program reads it.
      std::ofstream out(plan_file, std::ios::binary | std::ios::trunc);
      out << c.text();
    }
    const CliResult refused = run_cli({"--apply", path_text(plan_file), "--yes"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find(prefix + c.refusal), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(same_statuses(statuses_of(files.tree.path()), before));
    EXPECT_EQ(read_file(history_file()), history_before);
  }
  EXPECT_EQ(files_under(data.path()), 1u);  // the plan alone: no journal
}

}  // namespace
}  // namespace fenwyrd::testing
