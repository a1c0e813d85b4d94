/*
 * Checks that a preview's report and a RunPlan are two forms of one thing: read_run_plan turns the
 * text into a plan or a refusal, and run_plan_text must turn that plan back into the same bytes.
 * preview_report makes a real report by running process_files over a small tree, and several tests
 * damage or rearrange its JSON before reading it. Other tests build plans by hand, for names and
 * numbers a real tree would not readily give. The last one leaves the text aside and swaps the
 * kept file of a group through choose_kept_file, following the outcome and link of its duplicates.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "scan/plan/run_plan.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A preview's report of two groups of three in a real tree.
std::string preview_report(const testing::TempFolder& tree) {
  // The sizes, 5000 and 7000, keep the two groups apart. The bad plans below use 4999 and 1 as
  // wrong sizes, which fit neither group, so those cases hold whichever group is reported first.
  for (const char* name : {"a.jpg", "b/a.jpg", "c/a.jpg"}) tree.write(name, testing::seeded_content(5000, 1));
  for (const char* name : {"d.pdf", "b/d.pdf", "c/d.pdf"}) tree.write(name, testing::seeded_content(7000, 2));
  ScanOptions options;
  options.directory = tree.path().string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.preview = true;
  options.keep_report = true;
  testing::RecordingReporter reporter;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);
  EXPECT_EQ(reporter.reports.size(), 1u);
  // front() on an empty vector is undefined, so a preview without a report gives an empty text,
  // which the callers then fail to read.
  return reporter.reports.empty() ? std::string() : reporter.reports.front();
}

TEST(RunPlan, APreviewsReportReadsBackAsAPlanAndWritesTheSameText) {
  testing::TempFolder tree;
  const std::string text = preview_report(tree);
  const PlanReading reading = read_run_plan(text);
  ASSERT_TRUE(reading.plan) << plan_refusal_text(reading.refusal);
  const RunPlan& plan = *reading.plan;
  EXPECT_EQ(plan.options.directory, tree.path().string());
  ASSERT_EQ(plan.report.groups.size(), 2u);
  for (const ReportedGroup& group : plan.report.groups) {
    // The status is read afresh from the disk, so the plan is compared with the files themselves
    // and not with another product of the same preview.
    const FileStatus kept = read_status(group.kept);
    EXPECT_EQ(group.kept_status.identity, kept.identity);
    EXPECT_EQ(group.kept_status.modified_nanoseconds, kept.modified_nanoseconds);
    EXPECT_EQ(group.kept_status.changed_stamp, kept.changed_stamp);
    EXPECT_EQ(group.kept_status.owner, kept.owner);
    ASSERT_EQ(group.duplicates.size(), 2u);
    for (const ReportedDuplicate& duplicate : group.duplicates) {
      EXPECT_TRUE(duplicate.link);
      EXPECT_EQ(duplicate.outcome, "would_link");
      EXPECT_EQ(duplicate.status.identity, read_status(duplicate.path).identity);
    }
  }
  // Comparing the whole text also covers the members that were not compared one by one above.
  EXPECT_EQ(run_plan_text(plan), text);
}

// The second form gave the change time as one count of nanoseconds, above 2^53 since 1970 and
// 104 days: such a plan is read as the same files, each nanosecond kept.
TEST(RunPlan, APlanOfTheSecondFormReadsAsTheSameFiles) {
  testing::TempFolder tree;
  const std::string text = preview_report(tree);
  Json second_form = Json::parse(text);
  // Guards the conversion below: if the current form were no longer 3, changing the number to 2
  // and joining the times would not describe the second form.
  EXPECT_EQ(second_form["fenwyrd_report"], 3);
  second_form["fenwyrd_report"] = 2;
  const auto to_second_form = [](Json& status) {
    const std::uint64_t seconds = status.at("ctime_sec"), nanoseconds = status.at("ctime_nsec");
    // The join can be undone only while the nanoseconds stay below one second. For example,
    // 1'700'000'000 s and 5 ns become 1'700'000'000'000'000'005, where a double has steps of 256
    // and would lose the 5.
    EXPECT_LT(nanoseconds, 1'000'000'000u);
    Json old = Json::object();
    // ctime_ns takes the place of ctime_sec, ctime_nsec is dropped, and the other members keep
    // their order, since ordered_json holds them as inserted.
    for (auto& [name, value] : status.items())
      if (name == "ctime_sec")
        old["ctime_ns"] = seconds * 1'000'000'000u + nanoseconds;
      else if (name != "ctime_nsec")
        old[name] = value;
    // Replaced only after the loop, which still walks over the members of status.
    status = std::move(old);
  };
  for (Json& group : second_form["groups"]) {
    to_second_form(group["kept_status"]);
    for (Json& duplicate : group["duplicates"]) to_second_form(duplicate["status"]);
  }
  // The unconverted text is read as well, so that a refusal of the second form alone points to the
  // conversion.
  const PlanReading now = read_run_plan(text);
  const PlanReading before = read_run_plan(second_form.dump(2));
  ASSERT_TRUE(now.plan) << plan_refusal_text(now.refusal);
  ASSERT_TRUE(before.plan) << plan_refusal_text(before.refusal);
  ASSERT_EQ(before.plan->report.groups.size(), 2u);
  for (const ReportedGroup& group : before.plan->report.groups) {
    const FileStatus kept = read_status(group.kept);
    // Makes sure the file's real time is large enough for the next line to notice a reader that
    // passes through a double.
    EXPECT_GT(kept.changed_stamp, std::uint64_t{1} << 53);
    EXPECT_EQ(group.kept_status.changed_stamp, kept.changed_stamp);
    EXPECT_EQ(group.kept_status.modified_seconds, kept.modified_seconds);
    EXPECT_EQ(group.kept_status.modified_nanoseconds, kept.modified_nanoseconds);
  }
  // Written again in the form of now.
  EXPECT_EQ(run_plan_text(*before.plan), text);
}

// Each case breaks one thing in a good report and expects the exact member path and reason. An
// empty member means that the document as a whole is refused.
TEST(RunPlan, EachBadPlanIsRefusedNamingTheMemberAndWhatIsWrong) {
  testing::TempFolder tree;
  const Json good = Json::parse(preview_report(tree));
  const std::string outside = path_display_text(tree.path().parent_path() / "elsewhere.jpg");
  // Used in two cases with different refusals: inside its own group the path is the kept file
  // itself, while in the other group it is a path the plan already holds.
  const std::string kept_path = good["groups"][0]["kept"];
  const struct {
    const char* name;
    std::function<void(Json&)> change;
    const char* member;
    const char* reason;
  } cases[] = {
      {"version 1", [](Json& p) { p["fenwyrd_report"] = 1; }, "fenwyrd_report",
       "未知的格式（只能使用第 2 或第 3 版的預覽報告）"},
      {"a version to come", [](Json& p) { p["fenwyrd_report"] = 4; }, "fenwyrd_report",
       "未知的格式（只能使用第 2 或第 3 版的預覽報告）"},
      {"nanoseconds beyond their second",
       [](Json& p) { p["groups"][0]["kept_status"]["ctime_nsec"] = 1'000'000'000; },
       "groups[0].kept_status.ctime_nsec", "超出範圍"},
      {"no version", [](Json& p) { p.erase("fenwyrd_report"); }, "fenwyrd_report", "缺少此成員"},
      {"an array", [](Json& p) { p = Json::array({p}); }, "", "不是 Fenwyrd 的計畫（應為 JSON 物件）"},
      {"a real run's report", [](Json& p) { p["options"]["preview"] = false; }, "options.preview",
       "不是預覽寫下的計畫，其中的檔案已經處理過"},
      {"an unknown keep rule", [](Json& p) { p["options"]["keep"] = "largest"; }, "options.keep",
       "未知的保留規則"},
      {"an unknown method", [](Json& p) { p["options"]["method"] = "copy"; }, "options.method",
       "未知的取代方式"},
      {"groups not an array", [](Json& p) { p["groups"] = 3; }, "groups", "應為陣列"},
      {"a path outside the folder", [&](Json& p) { p["groups"][1]["duplicates"][0]["path"] = outside; },
       "groups[1].duplicates[0].path", "不在計畫的資料夾內"},
      {"a path climbing out",
       [&](Json& p) {
         // The text still begins with the folder's path, so comparing prefixes would let it pass;
         // only once \"..\" is resolved does it lie beside the folder.
         p["groups"][1]["duplicates"][0]["path"] = path_display_text(tree.path() / ".." / "x.pdf");
       },
       "groups[1].duplicates[0].path", "不在計畫的資料夾內"},
      {"the folder itself", [&](Json& p) { p["groups"][0]["kept"] = path_display_text(tree.path()); },
       "groups[0].kept", "不在計畫的資料夾內"},
      {"a duplicate's size differs",
       [](Json& p) { p["groups"][0]["duplicates"][1]["status"]["size"] = 4999; },
       "groups[0].duplicates[1].status.size", "與保留的檔案大小不同"},
      {"the kept file's size differs", [](Json& p) { p["groups"][0]["kept_status"]["size"] = 1; },
       "groups[0].kept_status.size", "與群組的大小不同"},
      {"a duplicate that is its kept file",
       [&](Json& p) { p["groups"][0]["duplicates"][1]["path"] = kept_path; }, "groups[0].duplicates[1].path",
       "就是保留的檔案"},
      {"a duplicate given twice",
       [](Json& p) { p["groups"][0]["duplicates"][1]["path"] = p["groups"][0]["duplicates"][0]["path"]; },
       "groups[0].duplicates[1].path", "在計畫中出現兩次"},
      {"a path in two groups", [&](Json& p) { p["groups"][1]["duplicates"][0]["path"] = kept_path; },
       "groups[1].duplicates[0].path", "在計畫中出現兩次"},
      {"no kept file", [](Json& p) { p["groups"][1].erase("kept"); }, "groups[1].kept", "缺少此成員"},
      {"no status", [](Json& p) { p["groups"][1]["duplicates"][1].erase("status"); },
       "groups[1].duplicates[1].status", "缺少此成員"},
      {"a negative identity", [](Json& p) { p["groups"][0]["kept_status"]["file_id"] = -1; },
       "groups[0].kept_status.file_id", "應為非負整數"},
      {"no link", [](Json& p) { p["groups"][0]["duplicates"][0].erase("link"); },
       "groups[0].duplicates[0].link", "缺少此成員"},
      {"a name that was not UTF-8", [](Json& p) { p["groups"][0]["duplicates"][0]["path_not_utf8"] = true; },
       "groups[0].duplicates[0].path", "名稱不是有效的 UTF-8，無法由此找到檔案"},
      {"a digest that is not one", [](Json& p) { p["groups"][0]["digest"] = "00"; }, "groups[0].digest",
       "不是 SHA-256 的 64 個小寫十六進位數字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that the damage of one does not reach the next.
    Json plan = good;
    c.change(plan);
    const PlanReading reading = read_run_plan(plan.dump());
    ASSERT_FALSE(reading.plan);
    EXPECT_EQ(reading.refusal.member, c.member);
    EXPECT_EQ(reading.refusal.reason, c.reason);
  }
  // The last text has a known version but a trailing comma: broken syntax is reported before any
  // member is looked at, and the refusal text then has no member in front.
  for (const char* text : {"", "{", "not json", "{\"fenwyrd_report\": 2,}"}) {
    const PlanReading reading = read_run_plan(text);
    EXPECT_FALSE(reading.plan) << text;
    EXPECT_EQ(plan_refusal_text(reading.refusal), "不是 JSON 文件") << text;
  }
}

// The groups are taken as the parser meets them: wherever the folder stands, whatever is given
// twice (the last counts) and whatever comes after them, the plan and the refusal are those of
// the whole document.
TEST(RunPlan, TheGroupsAreCheckedAsTheWholeDocumentWouldHaveThem) {
  testing::TempFolder tree;
  const std::string text = preview_report(tree);
  const Json good = Json::parse(text);
  const std::string folder = good["folder"];
  const std::string kept = good["groups"][0]["kept"];
  const std::string other = good["groups"][1]["duplicates"][0]["path"];
  // The document without its last brace, to give members after the groups.
  const auto followed_by = [](const Json& plan, const std::string& members) {
    // Adds the members as text because a Json object cannot hold one name twice. Dropping the last
    // character is right because dump() without an indent ends with the closing brace.
    std::string dumped = plan.dump();
    dumped.pop_back();
    return dumped + "," + members + "}";
  };
  const auto folder_last = [&] {
    Json plan = good;
    // Assigning to a name that exists keeps its place in an ordered_json, so the folder must be
    // erased before it can be added at the end.
    plan.erase("folder");
    plan["folder"] = folder;
    return plan;
  };
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json plan = good;
    change(plan);
    return plan;
  };
  // What follows the groups can overturn what they showed: a later folder makes good paths bad,
  // later groups replace a broken first set, and a bad summary or broken syntax is reported
  // instead of a bad group.
  const struct {
    const char* name;
    std::string plan;
    const char* member;  // nullptr: read as the preview wrote it
    const char* reason;
  } cases[] = {
      {"the folder after the groups", folder_last().dump(), nullptr, nullptr},
      {"the folder after the groups, a path outside it",
       changed([&](Json& p) {
         // Starts from the document with the folder last, so the outside path is met before the
         // folder it must be checked against.
         p = folder_last();
         p["groups"][1]["duplicates"][0]["path"] = path_display_text(tree.path().parent_path() / "x.pdf");
       }).dump(),
       "groups[1].duplicates[0].path", "不在計畫的資料夾內"},
      {"the folder given again after the groups", followed_by(good, "\"folder\":\"/elsewhere\""),
       "groups[0].kept", "不在計畫的資料夾內"},
      {"groups given again",
       followed_by(changed([](Json& p) { p["groups"][0].erase("kept"); }),
                   "\"groups\":" + good["groups"].dump()),
       nullptr, nullptr},
      {"groups given again, not an array", followed_by(good, "\"groups\":{}"), "groups", "應為陣列"},
      {"a bad group, then a bad summary",
       followed_by(changed([](Json& p) { p["groups"][0].erase("kept"); }), "\"summary\":3"), "summary",
       "應為物件"},
      {"a bad group, then no JSON", changed([](Json& p) { p["groups"][0].erase("kept"); }).dump() + "]", "",
       "不是 JSON 文件"},
      {"the kept file spelt again with a doubled separator",
       changed([&](Json& p) {
         // Cuts the folder and one separator off the kept path and joins them again with two:
         // /t/a.jpg becomes /t//a.jpg, another text for the same file.
         p["groups"][0]["duplicates"][1]["path"] = folder + "//" + kept.substr(folder.size() + 1);
       }).dump(),
       "groups[0].duplicates[1].path", "就是保留的檔案"},
      {"a path spelt again through \".\"", changed([&](Json& p) {
                                             // The second duplicate takes the path of the first
                                             // with \"/./\" in it, so only a comparison of
                                             // resolved paths finds the two equal.
                                             p["groups"][1]["duplicates"][1]["path"] =
                                                 folder + "/./" + other.substr(folder.size() + 1);
                                           }).dump(),
       "groups[1].duplicates[1].path", "在計畫中出現兩次"},
      {"a path spelt with a trailing separator",
       changed([&](Json& p) { p["groups"][1]["duplicates"][1]["path"] = other + "/"; }).dump(),
       "groups[1].duplicates[1].path", "在計畫中出現兩次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanReading reading = read_run_plan(c.plan);
    // An accepted document must write out the preview's own text again, so neither a moved folder
    // nor a replaced set of groups leaves a trace in the plan.
    if (c.member == nullptr) {
      ASSERT_TRUE(reading.plan) << plan_refusal_text(reading.refusal);
      EXPECT_EQ(run_plan_text(*reading.plan), text);
    } else {
      ASSERT_FALSE(reading.plan);
      EXPECT_EQ(reading.refusal.member, c.member);
      EXPECT_EQ(reading.refusal.reason, c.reason);
    }
  }
}

TEST(RunPlan, AFolderGivenAsRelativeHoldsThePathsTheWalkGaveBelowIt) {
  RunPlan plan;
  plan.options.directory = ".";
  plan.options.preview = true;
  FileStatus status;
  status.size = 3;
  // The plan has to pass the reader's other checks: a digest of 64 lowercase hexadecimal digits,
  // and size 3 in the group, the kept status and the duplicate. The test does not create the
  // files; their names are what matters here.
  plan.report.groups.push_back({std::string(64, 'c'), 3, "c.jpg", status, {}});
  plan.report.groups.back().duplicates.push_back({"s/d.jpg", "would_link", "", status, true});
  EXPECT_TRUE(read_run_plan(run_plan_text(plan)).plan);
  plan.options.method = ReplaceMethod::clone;
  EXPECT_EQ(read_run_plan(run_plan_text(plan)).plan->options.method, ReplaceMethod::clone);
  // A relative name and the absolute one of the same file are one name.
  plan.report.groups.back().duplicates.push_back(
      {path_display_text(fs::current_path() / "s" / "d.jpg"), "would_link", "", status, true});
  // The relative name is resolved against the current folder, which is also what \".\" stands for,
  // so both duplicates come to the same absolute path.
  const PlanReading twice = read_run_plan(run_plan_text(plan));
  ASSERT_FALSE(twice.plan);
  EXPECT_EQ(plan_refusal_text(twice.refusal), "groups[0].duplicates[1].path: 在計畫中出現兩次");
  // Takes the repeated name out again, otherwise the plans below would have two faults.
  plan.report.groups.back().duplicates.pop_back();
  // The second path goes down before it climbs: s/../../d.jpg resolves to ../d.jpg, so looking at
  // the first component alone would miss it.
  for (const char* climbing : {"../d.jpg", "s/../../d.jpg"}) {
    plan.report.groups.back().duplicates.back().path = climbing;
    const PlanReading outside = read_run_plan(run_plan_text(plan));
    ASSERT_FALSE(outside.plan) << climbing;
    EXPECT_EQ(plan_refusal_text(outside.refusal), "groups[0].duplicates[0].path: 不在計畫的資料夾內");
  }
}

TEST(RunPlan, TheTextIsTheLibrarysOwnLayoutWhateverTheNamesHold) {
  RunPlan plan;
  plan.options.directory = "/t";
  plan.options.extensions = {".jpg"};
  // Parsing the text and dumping it with the library must give the same bytes, here for a plan
  // without groups. The false leaves characters beyond ASCII unescaped, and the final line break
  // is not part of dump().
  EXPECT_EQ(Json::parse(run_plan_text(plan)).dump(2, ' ', false) + "\n", run_plan_text(plan));
  FileStatus known;
  known.size = 3;
  known.modified_seconds = -5;
  known.modified_nanoseconds = 999'999'999;
  // Above the largest signed 64-bit number, about 9.2e18, yet within the unsigned range of about
  // 18.4e18. The owner below is as large and ends in a 1 that a double would lose.
  known.changed_stamp = 18'000'000'000'000'000'000u;
  known.owner = 0xFFFF'FFFF'0000'0001u;
  known.permissions = 07777;
  known.access_known = true;
  FileStatus unknown = known;
  // Differs from known in access_known alone, so the layout is checked with the flag set and unset
  // while owner and permissions hold the same values.
  unknown.access_known = false;
  plan.report.groups.push_back(
      {std::string(64, 'a'), 3, fs::path(u8"/t/\"quoted\" \\ back\ttab\x01\x1f\x7f é"), known, {}});
  plan.report.groups.back().duplicates.push_back({"/t/b", "failed", "line\nbreak \"x\"", unknown, false});
  plan.report.groups.back().duplicates.push_back({"/t/c", "would_link", "not written", known, true});
  plan.report.groups.push_back({std::string(64, 'b'), 3, "/t/d", unknown, {}});
  const std::string text = run_plan_text(plan);
  EXPECT_EQ(Json::parse(text).dump(2, ' ', false) + "\n", text);
  // The text given with the would_link duplicate must be left out. Searching the whole document
  // works because these words stand nowhere else in the plan.
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

// The size is the same for all and access_known is set, so the outcomes below can turn only on
// device, file, owner and time.
FileStatus status_of(std::uint64_t device, std::uint64_t file, std::uint64_t owner, std::int64_t modified) {
  FileStatus status;
  status.size = 10;
  status.identity = {device, file};
  status.owner = owner;
  status.permissions = 0644;
  status.access_known = true;
  status.modified_seconds = modified;
  return status;
}

TEST(RunPlan, ChoosingAnotherKeptFileForeseesTheOwnerRuleAndTheDevicesAgain) {
  // Kept k (owner 1); a of owner 2; b of owner 1, unticked; c on device 9; d a link of b; e changed.
  ReportedGroup group{"", 10, "/t/k", status_of(1, 1, 1, 50), {}};
  // The order of the calls matters: a to e become the duplicates 0 to 4, and the rest of the test
  // addresses them by these positions.
  const auto add = [&](const char* path, FileStatus status, const char* outcome, bool link) {
    group.duplicates.push_back({path, outcome, "", status, link});
  };
  add("/t/a", status_of(1, 2, 2, 40), "owner_differs", false);
  add("/t/b", status_of(1, 3, 1, 30), "would_link", false);
  add("/t/c", status_of(9, 4, 1, 20), "cross_device", false);
  // The same device and file number as b, so b and d are two names of one file, which matters once
  // d is kept.
  add("/t/d", status_of(1, 3, 1, 30), "would_link", true);
  add("/t/e", status_of(1, 5, 1, 10), "changed", false);

  RunPlan plan;
  // The plan gets its own copy, so the group used from here on is not touched by the keep rules.
  plan.report.groups.push_back(group);
  KeepRules rules;
  rules.keep = KeepRule::newest;
  apply_keep_rules(plan, rules);
  EXPECT_EQ(plan.report.groups[0].kept, "/t/k");  // the newest already

  // The chosen duplicate and the kept file change places, so k now stands at 2 and the same call
  // again undoes the choice.
  choose_kept_file(group, 2);  // c, on device 9
  const struct {
    const char* path;
    const char* outcome;
    bool link;
  } expected[] = {
      {"/t/a", "owner_differs", false},  // still another owner
      {"/t/b", "cross_device", false},   // now on another device than its kept file
      {"/t/k", "cross_device", false},   // the old kept file, in c's place
      {"/t/d", "cross_device", false},  {"/t/e", "changed", false},
  };
  EXPECT_EQ(group.kept, "/t/c");
  EXPECT_EQ(group.kept_status.identity.device, 9u);
  // Fatal, because the loop uses the same index for both lists.
  ASSERT_EQ(group.duplicates.size(), std::size(expected));
  for (std::size_t i = 0; i < group.duplicates.size(); ++i) {
    EXPECT_EQ(group.duplicates[i].path, expected[i].path);
    EXPECT_EQ(group.duplicates[i].outcome, expected[i].outcome) << expected[i].path;
    EXPECT_EQ(group.duplicates[i].link, expected[i].link) << expected[i].path;
  }

  // Back to k: what could not be linked on device 9 can be again, and is linked.
  choose_kept_file(group, 2);
  EXPECT_EQ(group.kept, "/t/k");
  // b comes back ticked although it began unticked: on another device than its kept file it could
  // not be linked, and its unticked state did not last through that.
  const bool links[] = {false, true, false, true, false};
  const char* outcomes[] = {"owner_differs", "would_link", "cross_device", "would_link", "changed"};
  for (std::size_t i = 0; i < group.duplicates.size(); ++i) {
    EXPECT_EQ(group.duplicates[i].outcome, outcomes[i]) << group.duplicates[i].path;
    EXPECT_EQ(group.duplicates[i].link, links[i]) << group.duplicates[i].path;
  }
  // Unticking survives a change of kept file where the duplicate stays linkable.
  group.duplicates[1].link = false;
  choose_kept_file(group, 3);
  EXPECT_EQ(group.kept, "/t/d");
  EXPECT_FALSE(group.duplicates[1].link);
  // No link is left to make between two names of one file, whatever the owner and device say.
  EXPECT_EQ(group.duplicates[1].outcome, "already_linked");  // b is d's file
  // Puts k back as the kept file, so that the next choice moves k, and not d, into position 0.
  choose_kept_file(group, 3);

  // The kept file of owner 2's copies: a is kept, k and the others of owner 1 keep their own kind.
  choose_kept_file(group, 0);
  EXPECT_EQ(group.kept, "/t/a");
  EXPECT_EQ(group.duplicates[0].path, "/t/k");
  // k has another owner than a and is the first of owner 1 in the list, so there is no earlier
  // file of its own kind to link it to.
  EXPECT_EQ(group.duplicates[0].outcome, "owner_differs");
  EXPECT_FALSE(group.duplicates[0].link);
  EXPECT_EQ(group.duplicates[3].outcome, "would_link");  // d, linked to k, the first of owner 1
}

}  // namespace
}  // namespace fenwyrd
