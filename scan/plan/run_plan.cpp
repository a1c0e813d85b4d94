/*
 * Turns the text of a preview's report back into a RunPlan, lets the kept file of a group be
 * changed, and writes the plan as text again. The parser's events build a small document for the
 * head, while a group is checked and taken over as soon as it closes. Small readers check a
 * member's type and range and throw Refused with its dotted name, which ends up as the refusal of
 * the PlanReading. One PlanPaths sees the names of all groups, so it also finds repeats across
 * them. It needs the folder first; when that comes too late, the text is parsed a second time.
 */
#include "scan/plan/run_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "base/run_folder.hpp"
#include "scan/replace/keep_rules.hpp"
#include "scan/replace/owner_rule.hpp"

namespace fenwyrd {

namespace {

using Json = nlohmann::ordered_json;

// A bad member ends the reading; the refusal names it.
struct Refused {
  // Not a std::exception, so the handler in read_run_plan would not catch it: whatever calls the
  // readers below must catch Refused itself, as PlanSax does in reading() and take_group().
  PlanRefusal refusal;
};

[[noreturn]] void refuse(const std::string& member, const std::string& reason) {
  throw Refused{{member, reason}};
}

// Builds the dotted name a refusal shows. An empty parent stands for the document itself: "" and
// "folder" give "folder", while "groups[0]" and "size" give "groups[0].size".
std::string member_of(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

// The reference points into object and lives only as long as it. Since refuse does not return,
// found is dereferenced only when the member exists.
const Json& member(const Json& object, const std::string& parent, const std::string& name) {
  const auto found = object.find(name);
  if (found == object.end()) refuse(member_of(parent, name), "缺少此成員");
  return *found;
}

const Json& object_member(const Json& object, const std::string& parent, const std::string& name) {
  const Json& value = member(object, parent, name);
  if (!value.is_object()) refuse(member_of(parent, name), "應為物件");
  return value;
}

const Json& array_member(const Json& object, const std::string& parent, const std::string& name) {
  const Json& value = member(object, parent, name);
  if (!value.is_array()) refuse(member_of(parent, name), "應為陣列");
  return value;
}

std::string string_member(const Json& object, const std::string& parent, const std::string& name) {
  const Json& value = member(object, parent, name);
  if (!value.is_string()) refuse(member_of(parent, name), "應為字串");
  return value.get<std::string>();
}

bool bool_member(const Json& object, const std::string& parent, const std::string& name) {
  const Json& value = member(object, parent, name);
  if (!value.is_boolean()) refuse(member_of(parent, name), "應為 true 或 false");
  return value.get<bool>();
}

// The number must lie in 0 to most, both included. The parser turns an integer too large for 64
// bits into a floating-point number, so it is refused as no integer instead of being cut short.
std::uint64_t unsigned_member(const Json& object, const std::string& parent, const std::string& name,
                              std::uint64_t most = std::numeric_limits<std::uint64_t>::max()) {
  const Json& value = member(object, parent, name);
  // The library counts unsigned values as integers too. Only one stored as signed can be negative,
  // and it must be caught before the conversion below, which would turn -1 into
  // 18446744073709551615.
  if (!value.is_number_integer() ||
      (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0))
    refuse(member_of(parent, name), "應為非負整數");
  const auto number = value.get<std::uint64_t>();
  if (number > most) refuse(member_of(parent, name), "超出範圍");
  return number;
}

std::int64_t signed_member(const Json& object, const std::string& parent, const std::string& name) {
  const Json& value = member(object, parent, name);
  if (!value.is_number_integer()) refuse(member_of(parent, name), "應為整數");
  // The parser stores non-negative integers as unsigned. One above 9223372036854775807 would come
  // out negative from the conversion to int64, so it is refused first.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    refuse(member_of(parent, name), "超出範圍");
  return value.get<std::int64_t>();
}

// Tells whether the writer marked the name as not being valid UTF-8, in a member beside it such as
// "path_not_utf8". A missing flag, or one that is not a boolean, counts as false.
bool flagged_not_utf8(const Json& object, const std::string& name) {
  const auto found = object.find(name + "_not_utf8");
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Reads the recorded state of one file, which is later compared with the file on disk and used by
// the owner rule. A missing or ill-typed member is refused under its full name, such as
// "groups[0].kept_status.mtime_sec".
FileStatus status_member(const Json& object, const std::string& parent, const std::string& name) {
  const std::string where = member_of(parent, name);
  const Json& value = object_member(object, parent, name);
  FileStatus status;
  status.identity.device = unsigned_member(value, where, "device");
  status.identity.file_id = unsigned_member(value, where, "file_id");
  status.size = unsigned_member(value, where, "size");
  status.modified_seconds = signed_member(value, where, "mtime_sec");
  // The limit keeps the value below one second and well within 32 bits, so the cast loses nothing.
  status.modified_nanoseconds =
      static_cast<std::uint32_t>(unsigned_member(value, where, "mtime_nsec", 999'999'999));
  // Plans of version 2 spell the change time in nanoseconds, later ones as the modification time.
  if (value.contains("ctime_ns") && !value.contains("ctime_sec")) {
    status.changed_stamp = unsigned_member(value, where, "ctime_ns");
  } else {
    // The stamp is one 64-bit count of nanoseconds, which holds at most 18446744073 whole seconds
    // and 709551615 nanoseconds.
    constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000, MOST = std::numeric_limits<std::uint64_t>::max();
    // Limiting the seconds first keeps the multiplication below from overflowing.
    const std::uint64_t seconds = unsigned_member(value, where, "ctime_sec", MOST / NS_PER_SECOND);
    const std::uint64_t nanoseconds = unsigned_member(value, where, "ctime_nsec", NS_PER_SECOND - 1);
    // Only in the last second that fits can the nanoseconds still overflow the sum: 18446744073 s
    // with 709551615 ns is accepted, with 709551616 ns it is refused.
    if (seconds == MOST / NS_PER_SECOND && nanoseconds > MOST % NS_PER_SECOND)
      refuse(member_of(where, "ctime_nsec"), "超出範圍");
    status.changed_stamp = seconds * NS_PER_SECOND + nanoseconds;
  }
  // An owner that was not read matches nothing, as in a run.
  if (value.contains("owner") || value.contains("group") || value.contains("mode")) {
    // Owner and group share one 64-bit value, the owner in the upper half: owner 1000 and group
    // 100 give 1000 * 2^32 + 100. The 32-bit limits keep either from spilling into the other. Once
    // one of owner, group and mode is present, the other two are required.
    status.owner = (unsigned_member(value, where, "owner", 0xFFFF'FFFFu) << 32) |
                   unsigned_member(value, where, "group", 0xFFFF'FFFFu);
    status.permissions = static_cast<std::uint16_t>(unsigned_member(value, where, "mode", 07777));
    // Set only after all three were read; without them it keeps its default, so that values never
    // recorded are not taken for real ones.
    status.access_known = true;
  }
  return status;
}

// Inside the folder, lexically, and not the folder itself.
bool lies_below(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Compares whole components, not characters, so "/data2/a" does not count as below "/data". Both
  // paths must already be absolute and normal, since ".." is not resolved here.
  auto folder_part = folder.begin();
  auto file_part = file.begin();
  for (; folder_part != folder.end(); ++folder_part, ++file_part) {
    if (folder_part->empty()) continue;
    if (file_part == file.end() || *file_part != *folder_part) return false;
  }
  // The folder's parts all matched; one more non-empty part is needed, otherwise the path names
  // the folder itself.
  for (; file_part != file.end(); ++file_part)
    if (!file_part->empty()) return true;
  return false;
}

// A name already in the form absolute_normal_path gives, where names are bytes: absolute, no
// empty, "." or ".." part, no separator at the end. A preview writes its names so; comparing them
// as text spares a large plan most of its reading time.
bool is_plain_normal(const std::string& text) {
  // Where path characters are not plain char, the text is not what the path holds, so the quick
  // comparison is off and callers take the way through std::filesystem::path.
  if constexpr (!std::is_same_v<std::filesystem::path::value_type, char>) {
    return false;
  } else {
    if (text.empty() || text.front() != '/') return false;
    // The root alone is normal, although the loop below would find an empty part after its slash.
    if (text.size() == 1) return true;
    std::size_t start = 1;
    for (;;) {
      // Without a further slash find gives npos, and the minimum makes the part end with the text.
      // For "/a/" the second part starts at 3, the text's end, and is empty, so the trailing slash
      // is rejected.
      const std::size_t end = std::min(text.find('/', start), text.size());
      const std::string_view part(text.data() + start, end - start);
      if (part.empty() || part == "." || part == "..") return false;
      if (end == text.size()) return true;
      start = end + 1;
    }
  }
}

// Checks the names of a plan's groups as they are read: usable as text, inside the folder, and met
// once. It remembers what it has seen, so one object has to serve all groups of a reading, and a
// reading that starts over needs a new one.
class PlanPaths {
 public:
  // text_size: the plan's, to make room at once for as many names as it may hold (each takes
  // more than 200 bytes of a plan).
  PlanPaths(const std::filesystem::path& folder, std::size_t text_size)
      : folder_(absolute_normal_path(folder)),
        folder_text_(plain_text_of(folder_.native())),
        current_text_(plain_text_of(absolute_normal_path(".").native())) {
    // Only a hint against repeated rehashing: a text of 1,000,000 bytes makes room for 5,000
    // names, and more can still be added.
    seen_.reserve(text_size / 200);
  }

  // Returns the path as the plan spells it; the absolute form serves only for the checks. A
  // refused name may already be in seen_ or not, which does not matter because a refusal ends the
  // taking of groups.
  std::filesystem::path take(const Json& object, const std::string& parent, const std::string& name) {
    const std::string where = member_of(parent, name);
    const std::string text = string_member(object, parent, name);
    if (flagged_not_utf8(object, name)) refuse(where, "名稱不是有效的 UTF-8，無法由此找到檔案");
    if (text.empty()) refuse(where, "是空的");
    std::filesystem::path path = path_from_text(text);
    if (folder_text_) {
      // A name relative to the working folder (a preview of a folder given so) is made absolute
      // by text, not by asking the system for that folder once a name.
      std::string absolute;
      // With the working folder "/data", the name "b/a.txt" becomes "/data/b/a.txt". When the
      // working folder is "/", it is left out so that no double slash arises.
      if (current_text_ && text.front() != '/')
        absolute = (current_text_->size() == 1 ? "" : *current_text_) + "/" + text;
      const std::string& plain = absolute.empty() ? text : absolute;
      // A name such as "./a" is still not plain after the joining and falls through to the slower
      // way below, which normalises it.
      if (is_plain_normal(plain)) {
        if (!plainly_below(plain)) refuse(where, "不在計畫的資料夾內");
        if (!first_sight(seen_, plain)) refuse(where, "在計畫中出現兩次");
        return path;
      }
    }
    // Both ways put the normal absolute name into the same set, so a file spelled plainly once and
    // with ".." another time is still found to be given twice.
    const std::filesystem::path normal = absolute_normal_path(path);
    if (!lies_below(normal, folder_)) refuse(where, "不在計畫的資料夾內");
    if (!seen_.insert(normal.native()).second) refuse(where, "在計畫中出現兩次");
    return path;
  }

 private:
  // Only where names are bytes is a name ever in the plain normal form (plain_text_of).
  template <typename Names>
  static bool first_sight(Names& seen, const std::string& plain) {
    // On a platform with wide path strings the set holds another type; the other branch is there
    // so that the code compiles for it too.
    if constexpr (std::is_same_v<typename Names::value_type, std::string>)
      return seen.insert(plain).second;
    else
      return seen.insert(path_from_text(plain).native()).second;
  }

  template <typename Native>
  static std::optional<std::string> plain_text_of(const Native& native) {
    if constexpr (std::is_same_v<Native, std::string>)
      if (is_plain_normal(native)) return native;
    return std::nullopt;
  }

  // lies_below for names in the plain normal form.
  bool plainly_below(const std::string& text) const {
    // Dereferenced without a check: take comes here only when folder_text_ is set.
    const std::string& folder = *folder_text_;
    // The root already ends with its slash, so the test for a slash after the folder's text would
    // not fit it; any longer name lies below it.
    if (folder.size() == 1) return text.size() > 1;
    // The slash after the prefix is what tells "/data/a" from "/data2/a", and the length test
    // excludes "/data" itself.
    return text.size() > folder.size() + 1 && text.compare(0, folder.size(), folder) == 0 &&
           text[folder.size()] == '/';
  }

  std::filesystem::path folder_;
  // Empty when the folder is not in the plain normal form; every name then takes the slower way.
  std::optional<std::string> folder_text_;
  std::optional<std::string> current_text_;  // the working folder's
  // Normal absolute names of kept files and duplicates alike.
  std::unordered_set<std::filesystem::path::string_type> seen_;
};

// Whether the names are of one file, as absolute_normal_path makes them.
bool same_normal_path(const std::string& text, const std::string& other) {
  // Equal text decides only when both names are plain. A relative name against an absolute one has
  // to be normalised first, or one file spelled two ways would pass as two.
  if (is_plain_normal(text) && is_plain_normal(other)) return text == other;
  return absolute_normal_path(path_from_text(text)) == absolute_normal_path(path_from_text(other));
}

bool is_digest_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Options that are read but not checked further here are kept so that the plan can be written
// again with them. The directory is no member of "options"; plan_head fills it in.
ScanOptions options_member(const Json& document) {
  const std::string where = "options";
  const Json& object = object_member(document, "", where);
  ScanOptions options;
  const Json& extensions = array_member(object, where, "extensions");
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (!extensions[i].is_string()) refuse(where + ".extensions[" + std::to_string(i) + "]", "應為字串");
    options.extensions.push_back(extensions[i].get<std::string>());
  }
  options.compare_dates = bool_member(object, where, "strict_dates");
  options.show_hash_p = bool_member(object, where, "hash_progress");
  options.show_dup_d = bool_member(object, where, "details");
  if (!bool_member(object, where, "preview"))
    refuse(where + ".preview", "不是預覽寫下的計畫，其中的檔案已經處理過");
  if (!keep_rule_from_word(string_member(object, where, "keep"), options.keep_rules.keep))
    refuse(where + ".keep", "未知的保留規則");
  const Json& prefer = array_member(object, where, "prefer");
  for (std::size_t i = 0; i < prefer.size(); ++i) {
    if (!prefer[i].is_string()) refuse(where + ".prefer[" + std::to_string(i) + "]", "應為字串");
    options.keep_rules.prefer.push_back(path_from_text(prefer[i].get<std::string>()));
  }
  // Plans written before the method was a choice are plans of links.
  if (object.contains("method")) {
    const auto method = replace_method_of(string_member(object, where, "method"));
    if (!method) refuse(where + ".method", "未知的取代方式");
    options.method = *method;
  }
  return options;
}

// What a preview left out, read back so that the plan written again still tells it.
ReportedExclusions exclusions_member(const Json& document) {
  // Without an "exclude" member the result stays empty. The at() below relies on options_member
  // having run before, which refuses a document without "options".
  ReportedExclusions exclusions;
  const Json& options = document.at("options");
  if (!options.contains("exclude")) return exclusions;
  const std::string where = "options.exclude";
  const Json& object = object_member(options, "options", "exclude");
  const Json& rules = array_member(object, where, "rules");
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string at = where + ".rules[" + std::to_string(i) + "]";
    if (!rules[i].is_object()) refuse(at, "應為物件");
    ReportedRules layer;
    layer.origin = string_member(rules[i], at, "origin");
    if (rules[i].contains("file")) layer.file = string_member(rules[i], at, "file");
    const Json& lines = array_member(rules[i], at, "rules");
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (!lines[j].is_string()) refuse(at + ".rules[" + std::to_string(j) + "]", "應為字串");
      layer.rules.push_back(lines[j].get<std::string>());
    }
    exclusions.rules.push_back(std::move(layer));
  }
  if (object.contains("min_size")) exclusions.min_size = unsigned_member(object, where, "min_size");
  if (object.contains("max_size")) exclusions.max_size = unsigned_member(object, where, "max_size");
  return exclusions;
}

// Takes one group whole or throws Refused; where is its place in the plan, such as "groups[3]".
// The sizes of the kept file and the duplicates must all equal the group's, since files of one
// content cannot differ in size.
ReportedGroup group_member(const Json& value, const std::string& where, PlanPaths& paths) {
  if (!value.is_object()) refuse(where, "應為物件");
  ReportedGroup group;
  group.digest = string_member(value, where, "digest");
  if (!is_digest_text(group.digest)) refuse(where + ".digest", "不是 SHA-256 的 64 個小寫十六進位數字");
  group.size = unsigned_member(value, where, "size");
  if (group.size == 0) refuse(where + ".size", "應為正整數");
  // Must come before the next line, which fetches the text by reference without a check: take has
  // already refused a missing or non-string name.
  group.kept = paths.take(value, where, "kept");
  const std::string& kept_text = value.find("kept")->get_ref<const std::string&>();
  group.kept_status = status_member(value, where, "kept_status");
  if (group.kept_status.size != group.size) refuse(where + ".kept_status.size", "與群組的大小不同");
  const Json& duplicates = array_member(value, where, "duplicates");
  if (duplicates.empty()) refuse(where + ".duplicates", "沒有重複檔案");
  for (std::size_t i = 0; i < duplicates.size(); ++i) {
    const std::string at = where + ".duplicates[" + std::to_string(i) + "]";
    const Json& entry = duplicates[i];
    if (!entry.is_object()) refuse(at, "應為物件");
    ReportedDuplicate duplicate;
    // Tested ahead of take, which would refuse the name as well, but only as one met twice. A path
    // that is missing, no string or flagged is left for take to refuse with its own reason.
    if (entry.contains("path") && entry["path"].is_string() && !flagged_not_utf8(entry, "path") &&
        same_normal_path(entry["path"].get_ref<const std::string&>(), kept_text))
      refuse(at + ".path", "就是保留的檔案");
    duplicate.path = paths.take(entry, at, "path");
    duplicate.outcome = string_member(entry, at, "outcome");
    if (entry.contains("error")) duplicate.error = string_member(entry, at, "error");
    duplicate.status = status_member(entry, at, "status");
    if (duplicate.status.size != group.size) refuse(at + ".status.size", "與保留的檔案大小不同");
    duplicate.link = bool_member(entry, at, "link");
    group.duplicates.push_back(std::move(duplicate));
  }
  return group;
}

// Everything of the plan but its groups, checked in the order a reader meets trouble first.
RunPlan plan_head(const Json& document) {
  // An empty member name makes the refusal speak of the document as a whole.
  if (!document.is_object()) refuse("", "不是 Fenwyrd 的計畫（應為 JSON 物件）");
  const Json& version = member(document, "", "fenwyrd_report");
  // Version 1 holds no statuses to check the files against.
  if (!version.is_number_integer() || version.get<std::int64_t>() < 2 ||
      version.get<std::int64_t>() > REPORT_VERSION)
    refuse("fenwyrd_report", "未知的格式（只能使用第 2 或第 3 版的預覽報告）");
  RunPlan plan;
  // Reading the options first is needed twice: exclusions_member counts on "options" being there,
  // and the assignment replaces plan.options as a whole, so a directory set earlier would be lost.
  plan.options = options_member(document);
  plan.report.exclusions = exclusions_member(document);
  plan.options.directory = string_member(document, "", "folder");
  if (flagged_not_utf8(document, "folder")) refuse("folder", "名稱不是有效的 UTF-8，無法由此找到資料夾");
  if (plan.options.directory.empty()) refuse("folder", "是空的");
  if (document.contains("start_time")) plan.report.start_time = string_member(document, "", "start_time");
  if (document.contains("end_time")) plan.report.end_time = string_member(document, "", "end_time");
  if (document.contains("ended_in_order"))
    plan.report.ended_in_order = bool_member(document, "", "ended_in_order");
  if (document.contains("stopped")) plan.report.stopped = bool_member(document, "", "stopped");
  // The summary may be absent, but once present both of its numbers are required.
  if (document.contains("summary")) {
    const Json& summary = object_member(document, "", "summary");
    plan.report.processed = unsigned_member(summary, "summary", "processed");
    plan.report.saved_bytes = unsigned_member(summary, "summary", "saved_bytes");
  }
  // Only checks that "groups" exists and is an array. PlanSax leaves an empty array there in place
  // of the groups, which it hands to the plan itself.
  array_member(document, "", "groups");
  return plan;
}

// Builds the document as the parser meets it, but for the groups: each is taken into the plan
// as soon as it ends and then let go, so a large plan is never held as a whole document. The
// groups' paths are checked against the folder, which a plan as written gives before them; when
// it does not (or gives it twice), the folder is only known at the end and the text is read again
// with it. The last of a member given twice counts, as in the library's own document.
class PlanSax : public nlohmann::json_sax<Json> {
 public:
  // folder: the one to check the groups' paths against, when already known.
  PlanSax(std::optional<std::string> folder, std::size_t text_size)
      : folder_(std::move(folder)), text_size_(text_size) {
    // With the folder given, groups can be checked wherever they stand in the text; this is how
    // the second parse differs from the first.
    if (folder_) paths_.emplace(RunFolder(*folder_).path, text_size_);
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool value_read) override { return value(value_read); }
  bool number_integer(number_integer_t value_read) override { return value(value_read); }
  bool number_unsigned(number_unsigned_t value_read) override { return value(value_read); }
  bool number_float(number_float_t value_read, const string_t&) override { return value(value_read); }
  bool string(string_t& value_read) override { return value(std::move(value_read)); }
  bool binary(binary_t& value_read) override { return value(std::move(value_read)); }

  bool start_object(std::size_t) override {
    at_root_key_groups_ = false;
    open_.push_back(place(Json::value_t::object));
    return true;
  }
  bool key(string_t& name) override {
    // Done at the key, before its value is known, so that a later "groups" of a wrong type also
    // discards the earlier groups.
    if (open_.size() == 1 && !in_groups_ && name == "groups") restart_groups();
    // Creates the member as null or finds the one already there, whose value is then overwritten;
    // this makes the last of two equal names count. The pointer stays good because nothing is
    // added to this object until its value is complete.
    member_ = &(*open_.back())[name];
    // Tells start_array that the array beginning next is the plan's groups. Any other kind of
    // value clears it again.
    at_root_key_groups_ = open_.size() == 1 && !in_groups_ && name == "groups";
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    // Back at one open container, a direct element of "groups" has just ended.
    if (in_groups_ && open_.size() == 1) take_group();
    return true;
  }
  bool start_array(std::size_t) override {
    // The groups array is not pushed on open_. While in_groups_ is set, a size of 1 therefore
    // means being directly between groups, which place, value and the end handlers all rely on.
    if (at_root_key_groups_ && open_.size() == 1 && !in_groups_) {
      at_root_key_groups_ = false;
      *member_ = Json::array();
      in_groups_ = true;
      // The folder as the document holds it so far; checked again at the end.
      if (!folder_) {
        // Looks only at what came before "groups". Without a folder string so far, paths_ stays
        // empty, the groups are just counted, and reading() asks for another parse.
        const auto folder = document_.find("folder");
        if (folder != document_.end() && folder->is_string()) {
          groups_folder_ = folder->get<std::string>();
          paths_.emplace(RunFolder(*groups_folder_).path, text_size_);
        }
      }
      return true;
    }
    open_.push_back(place(Json::value_t::array));
    return true;
  }
  bool end_array() override {
    // This closes the groups array itself, so nothing is popped: open_ still holds the root, which
    // goes on receiving members.
    if (in_groups_ && open_.size() == 1) {
      in_groups_ = false;
      return true;
    }
    open_.pop_back();
    if (in_groups_ && open_.size() == 1) take_group();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Stopping here makes sax_parse return false, which read_run_plan reports as text that is not
    // JSON.
    return false;
  }

  // After a parse of the whole text: the plan, or the first refusal; nothing when the groups were
  // met before their folder was known and the text must be read again with it.
  std::optional<PlanReading> reading() {
    PlanReading reading;
    try {
      // A refusal in the head is thrown from here and wins over one in a group, even when the
      // group was read first.
      RunPlan plan = plan_head(document_);
      const std::optional<std::string>& checked_with = folder_ ? folder_ : groups_folder_;
      // Example: "folder" is "a" before the groups and "b" after them. The groups were checked
      // with "a", the plan says "b", so their result is worthless. An empty groups array needs no
      // second parse.
      if (groups_met_ && (!paths_ || checked_with != plan.options.directory)) return std::nullopt;
      if (group_refusal_) {
        reading.refusal = *group_refusal_;
        return reading;
      }
      plan.report.groups = std::move(groups_);
      reading.plan = std::move(plan);
    } catch (const Refused& refused) {
      reading.refusal = refused.refusal;
    }
    return reading;
  }

  // Only for use after reading() returned nothing: plan_head has then accepted "folder" as a
  // string, so it is found.
  const std::string& folder_given() const { return document_.find("folder")->get_ref<const std::string&>(); }

 private:
  // Where a value read goes: the document's root, the open array's end or the member just named;
  // inside the groups, the group being read.
  Json* place(Json&& value_read) {
    // An empty stack means the value is the root. A lone scalar is stored as well, and plan_head
    // refuses it as no object.
    if (open_.empty()) {
      document_ = std::move(value_read);
      return &document_;
    }
    // Assigning drops the previous group's document, so at most one group is held in this form.
    if (in_groups_ && open_.size() == 1) {
      group_ = std::move(value_read);
      return &group_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value_read));
      return &parent.back();
    }
    *member_ = std::move(value_read);
    return member_;
  }

  template <typename Value>
  bool value(Value&& value_read) {
    at_root_key_groups_ = false;
    place(Json(std::forward<Value>(value_read)));
    // A scalar directly inside "groups" has no end event, so it is taken here; group_member then
    // refuses it as no object.
    if (in_groups_ && open_.size() == 1) take_group();
    return true;
  }

  // A later "groups" replaces what an earlier one gave.
  void restart_groups() {
    // Everything learned from the earlier array goes, above all the names in paths_: kept, they
    // would make the same files in the later array look repeated.
    groups_.clear();
    group_refusal_.reset();
    groups_met_ = false;
    group_index_ = 0;
    groups_folder_.reset();
    if (folder_)
      paths_.emplace(RunFolder(*folder_).path, text_size_);
    else
      paths_.reset();
  }

  void take_group() {
    // Counted even when the group is not checked, so that the name in a refusal matches the place
    // in the array.
    const std::size_t index = group_index_++;
    groups_met_ = true;
    // After the first refusal the rest is only parsed, to learn whether the text is valid JSON and
    // what the head says.
    if (group_refusal_ || !paths_) return;
    try {
      groups_.push_back(group_member(group_, "groups[" + std::to_string(index) + "]", *paths_));
    } catch (const Refused& refused) {
      group_refusal_ = refused.refusal;
      groups_.clear();
    }
  }

  std::optional<std::string> folder_;
  std::size_t text_size_;
  std::optional<std::string> groups_folder_;
  std::optional<PlanPaths> paths_;
  Json document_;
  Json group_;
  // The containers still open, outermost first, without the groups array. A container gets no new
  // element while one inside it is open, so the pointers stay valid.
  std::vector<Json*> open_;
  // Where the value of the key read last goes; used only when the innermost open container is an
  // object.
  Json* member_ = nullptr;
  bool at_root_key_groups_ = false;
  bool in_groups_ = false;
  bool groups_met_ = false;
  std::size_t group_index_ = 0;
  std::vector<ReportedGroup> groups_;
  std::optional<PlanRefusal> group_refusal_;
};

}  // namespace

PlanReading read_run_plan(std::string_view text) {
  try {
    PlanSax first(std::nullopt, text.size());
    if (!Json::sax_parse(text.begin(), text.end(), &first)) return {std::nullopt, {"", "不是 JSON 文件"}};
    if (std::optional<PlanReading> reading = first.reading()) return std::move(*reading);
    // The folder is now the one the whole document settled on, so reading() cannot ask for yet
    // another parse. The text is known to be valid JSON, so the result of sax_parse is not looked
    // at.
    PlanSax again(first.folder_given(), text.size());
    Json::sax_parse(text.begin(), text.end(), &again);
    if (std::optional<PlanReading> reading = again.reading()) return std::move(*reading);
    return {std::nullopt, {"", "無法讀取"}};
  } catch (const std::exception& error) {
    return {std::nullopt, {"", std::string("無法讀取: ") + error.what()}};
  }
}

std::string run_plan_text(const RunPlan& plan) {
  ScanOptions options = plan.options;
  // options_member accepts only a plan marked as a preview and does not set this field, so without
  // it the text could not be read back as a plan.
  options.preview = true;
  return run_report_text(RunFolder(options.directory), options, plan.report);
}

namespace {

// The outcomes under which a duplicate may be linked to its lead.
bool linkable(const std::string& outcome) { return outcome == "would_link" || outcome == "already_linked"; }
// The outcomes that follow from the statuses alone and can be worked out again for another kept
// file; others are left as recorded.
bool foreseen(const std::string& outcome) {
  return linkable(outcome) || outcome == "owner_differs" || outcome == "cross_device";
}

// A path and a status, for the keep rules.
struct RankedFile {
  std::filesystem::path path;
  FileStatus status;
};

}  // namespace

// Makes the duplicate at this index the kept file and works out the other outcomes anew. An index
// past the end swaps nothing and only refreshes the outcomes for the present kept file.
void choose_kept_file(ReportedGroup& group, std::size_t duplicate) {
  if (duplicate < group.duplicates.size()) {
    ReportedDuplicate& chosen = group.duplicates[duplicate];
    // The two files change places, so the entry called chosen describes the formerly kept file
    // from here on.
    std::swap(group.kept, chosen.path);
    std::swap(group.kept_status, chosen.status);
    // The file that was kept could always be linked before.
    chosen.outcome = "would_link";
    // Together with the outcome set above, this lets the loop treat the entry as linkable before:
    // it stays marked for linking unless its new outcome rules that out.
    chosen.link = true;
    chosen.error.clear();
  }
  // The files others can be linked to, the kept one first. The pointers into duplicates hold
  // because the loop does not add or remove entries.
  std::vector<const FileStatus*> leads{&group.kept_status};
  for (ReportedDuplicate& entry : group.duplicates) {
    const std::string before = entry.outcome;
    // Such an entry is neither linked nor made a lead for later ones.
    if (!foreseen(before)) {
      entry.link = false;
      continue;
    }
    const FileStatus* lead = nullptr;
    for (const FileStatus* candidate : leads)
      if (may_link(*candidate, entry.status)) {
        lead = candidate;
        break;
      }
    if (lead == nullptr) {
      // No lead may be linked with this file, so it leads those after it. With K kept and D1, D2
      // that may link with each other but not with K, D1 becomes owner_differs and D2 is compared
      // with D1.
      leads.push_back(&entry.status);
      entry.outcome = "owner_differs";
    } else if (lead->identity.device != entry.status.identity.device) {
      entry.outcome = "cross_device";
    } else {
      entry.outcome = lead->identity == entry.status.identity ? "already_linked" : "would_link";
    }
    // A duplicate that was linkable and still is keeps its link value, so one deselected earlier
    // stays so. One that only now becomes linkable is selected.
    if (!linkable(entry.outcome))
      entry.link = false;
    else if (!linkable(before))
      entry.link = true;
  }
}

void apply_keep_rules(RunPlan& plan, const KeepRules& rules) {
  plan.options.keep_rules = rules;
  std::vector<RankedFile> files;
  for (ReportedGroup& group : plan.report.groups) {
    files.clear();
    // The kept file has index 0 and duplicate i has index i + 1.
    files.push_back({absolute_normal_path(group.kept), group.kept_status});
    for (const ReportedDuplicate& duplicate : group.duplicates)
      files.push_back({absolute_normal_path(duplicate.path), duplicate.status});
    const std::size_t kept = kept_file_index(std::span<const RankedFile>(files), rules);
    // Index 3 means duplicates[2]. When the rules choose the file already kept, the group is not
    // touched, outcomes and selections included.
    if (kept != 0) choose_kept_file(group, kept - 1);
  }
}

std::filesystem::path absolute_normal_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return normalise_path(path);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When the working folder cannot be determined, the path is normalised as it is and may stay
  // relative; nothing is thrown for that failure.
  return normalise_path(error ? path : absolute);
}

std::string plan_refusal_text(const PlanRefusal& refusal) {
  // Gives for example "groups[2].size: " followed by the reason, or the reason alone when the
  // refusal concerns the whole document.
  return refusal.member.empty() ? refusal.reason : refusal.member + ": " + refusal.reason;
}

}  // namespace fenwyrd
