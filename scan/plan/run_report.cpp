/*
 * Gathers what a run did with its duplicates and turns it into JSON text. During the run, the
 * observer from report_observer appends groups and duplicates to a vector the caller owns;
 * afterwards run_report_text takes a RunReport holding such groups. It builds the small members as
 * a JSON document, dumps it with an empty "groups" array as its last member, cuts that array off
 * and lets GroupsText append the real one to the same string. The two halves join only while the
 * hand-written layout matches the library's and "groups" stays last.
 */
#include "scan/plan/run_report.hpp"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

namespace {

using Json = nlohmann::ordered_json;

// Limits are tested as optionals, not by value, so a limit of 0 that was set is still written.
Json exclusions_object(const ReportedExclusions& exclusions) {
  Json object = Json::object();
  Json rules = Json::array();
  for (const auto& layer : exclusions.rules) {
    // The doubled braces make an object with one member, to which the next lines add.
    Json entry = {{"origin", layer.origin}};
    if (layer.origin == "file") entry["file"] = layer.file;
    entry["rules"] = layer.rules;
    rules.push_back(std::move(entry));
  }
  object["rules"] = std::move(rules);
  if (exclusions.min_size) object["min_size"] = *exclusions.min_size;
  if (exclusions.max_size) object["max_size"] = *exclusions.max_size;
  return object;
}

Json options_object(const ScanOptions& options, const ReportedExclusions& exclusions) {
  Json object = Json::object();
  object["extensions"] = options.extensions;
  object["strict_dates"] = options.compare_dates;
  object["hash_progress"] = options.show_hash_p;
  object["details"] = options.show_dup_d;
  object["preview"] = options.preview;
  object["keep"] = keep_rule_word(options.keep_rules.keep);
  Json prefer = Json::array();
  for (const auto& folder : options.keep_rules.prefer) prefer.push_back(path_display_text(folder));
  object["prefer"] = std::move(prefer);
  object["method"] = replace_method_word(options.method);
  if (exclusions.any()) object["exclude"] = exclusions_object(exclusions);
  return object;
}

// The groups are written directly, in the layout and escapes of the library's dump with an
// indent of 2: building them as a document first takes most of the time of a large plan.
class GroupsText {
 public:
  // Holds a reference and appends in place, so the string must outlive the writer.
  explicit GroupsText(std::string& text) : text_(text) {}

  void groups(const std::vector<ReportedGroup>& groups) {
    if (groups.empty()) {
      text_ += "[]";
      return;
    }
    text_ += "[\n";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      group(groups[i]);
      // JSON allows no comma after the last element: with two groups, the first ends in a comma
      // and the second in a bare line feed.
      text_ += i + 1 < groups.size() ? ",\n" : "\n";
    }
    text_ += "  ]";
  }

 private:
  void indent(int depth) { text_.append(static_cast<std::size_t>(depth) * 2, ' '); }

  // The name is written without escaping, so it must hold no quote, backslash or control
  // character.
  void key(int depth, const char* name) {
    indent(depth);
    text_ += '"';
    text_ += name;
    text_ += "\": ";
  }

  void string(const std::string& value) {
    text_ += '"';
    for (const char c : value) {
      switch (c) {
        case '"':
          text_ += "\\\"";
          break;
        case '\\':
          text_ += "\\\\";
          break;
        case '\b':
          text_ += "\\b";
          break;
        case '\f':
          text_ += "\\f";
          break;
        case '\n':
          text_ += "\\n";
          break;
        case '\r':
          text_ += "\\r";
          break;
        case '\t':
          text_ += "\\t";
          break;
        default:
          // Where char is signed, a UTF-8 byte such as 0xE9 is negative and would pass for a
          // control character without the cast. Bytes from 0x80 up are copied unchecked, so
          // callers must pass valid UTF-8.
          if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            text_ += escaped;
          } else {
            text_ += c;
          }
      }
    }
    text_ += '"';
  }

  // A member and its value, with the comma that follows all but the last.
  template <typename Value>
  void member(int depth, const char* name, const Value& value, bool last = false) {
    key(depth, name);
    // bool is tested first because std::to_string would accept it too and write 1 or 0.
    if constexpr (std::is_same_v<Value, bool>)
      text_ += value ? "true" : "false";
    else if constexpr (std::is_convertible_v<Value, std::string>)
      string(value);
    else
      text_ += std::to_string(value);
    text_ += last ? "\n" : ",\n";
  }

  // A name as text, flagged beside it when some of it had to be replaced to be written at all.
  void path(int depth, const char* name, const std::filesystem::path& value) {
    member(depth, name, path_display_text(value));
    // The flag always ends in a comma, so a path must never be the last member of its object.
    if (!has_exact_text(value)) member(depth, (std::string(name) + "_not_utf8").c_str(), true);
  }

  // Owner and group as the owner rule compares them: on Windows the two halves of its key.
  void status(int depth, const char* name, const FileStatus& value, bool last) {
    key(depth, name);
    text_ += "{\n";
    member(depth + 1, "device", value.identity.device);
    member(depth + 1, "file_id", value.identity.file_id);
    member(depth + 1, "size", value.size);
    member(depth + 1, "mtime_sec", value.modified_seconds);
    member(depth + 1, "mtime_nsec", value.modified_nanoseconds);
    // A stamp of 1700000000123456789 gives 1700000000 seconds here and 123456789 nanoseconds on
    // the next line.
    member(depth + 1, "ctime_sec", value.changed_stamp / 1'000'000'000u);
    // Without known access this is the last member and takes no comma; otherwise owner, group and
    // mode follow.
    member(depth + 1, "ctime_nsec", value.changed_stamp % 1'000'000'000u, !value.access_known);
    if (value.access_known) {
      // The upper 32 bits are the owner and the lower 32 the group: 0x000003E800000064 gives 1000
      // and 100.
      member(depth + 1, "owner", value.owner >> 32);
      member(depth + 1, "group", value.owner & 0xFFFF'FFFFu);
      member(depth + 1, "mode", value.permissions, true);
    }
    indent(depth);
    text_ += last ? "}\n" : "},\n";
  }

  // Leaves out the line feed after the closing brace, since groups() adds it with or without a
  // comma.
  void group(const ReportedGroup& value) {
    indent(2);
    text_ += "{\n";
    member(3, "digest", value.digest);
    member(3, "size", value.size);
    path(3, "kept", value.kept);
    status(3, "kept_status", value.kept_status, false);
    key(3, "duplicates");
    if (value.duplicates.empty()) {
      text_ += "[]\n";
    } else {
      text_ += "[\n";
      for (std::size_t i = 0; i < value.duplicates.size(); ++i) {
        const ReportedDuplicate& duplicate = value.duplicates[i];
        indent(4);
        text_ += "{\n";
        path(5, "path", duplicate.path);
        member(5, "outcome", duplicate.outcome);
        // Cleaned first because string() has no replacement for bad bytes, unlike the dump used
        // for the rest of the document.
        if (duplicate.outcome == "failed") member(5, "error", valid_utf8_text(duplicate.error));
        status(5, "status", duplicate.status, false);
        member(5, "link", duplicate.link, true);
        indent(4);
        text_ += i + 1 < value.duplicates.size() ? "},\n" : "}\n";
      }
      indent(3);
      text_ += "]\n";
    }
    indent(2);
    text_ += "}";
  }

  std::string& text_;
};

}  // namespace

// The observer keeps a reference to groups, which must outlive it, and remembers the last group it
// saw.
DuplicateObserver report_observer(std::vector<ReportedGroup>& groups) {
  return
      [&groups, group = static_cast<const DigestGroup*>(nullptr)](const DuplicateReplacement& done) mutable {
        // Groups are told apart by address, so all duplicates of one must arrive in succession:
        // the order A, B, A would give three entries. The null start makes the first call open a
        // group.
        if (done.group != group) {
          group = done.group;
          // The group's first file is the kept one, so the group must not be empty.
          const Candidate& first = group->files.front();
          groups.push_back({digest_hex_text(group->digest), first.status.size, first.path, first.status, {}});
        }
        std::string error = done.error;
        if (done.outcome == DuplicateOutcome::not_a_link) error = "驗證失敗：非硬連結！";
        // True for a link made, one found in place and one a preview foresees; every other outcome
        // gives false.
        const bool link = done.outcome == DuplicateOutcome::linked ||
                          done.outcome == DuplicateOutcome::already_linked ||
                          done.outcome == DuplicateOutcome::would_link;
        groups.back().duplicates.push_back({done.duplicate->path, outcome_report_name(done.outcome),
                                            std::move(error), done.duplicate->status, link});
      };
}

std::string run_report_text(const RunFolder& folder, const ScanOptions& options, const RunReport& report) {
  Json document = Json::object();
  document["fenwyrd_report"] = REPORT_VERSION;
  document["folder"] = folder.display_text;
  if (!folder.valid_utf8) document["folder_not_utf8"] = true;
  document["options"] = options_object(options, report.exclusions);
  document["start_time"] = report.start_time;
  document["end_time"] = report.end_time;
  document["ended_in_order"] = report.ended_in_order;
  if (report.stopped) document["stopped"] = true;
  document["summary"] = {{"processed", report.processed}, {"saved_bytes", report.saved_bytes}};
  document["groups"] = Json::array();
  // Non-ASCII text stays as UTF-8, and invalid bytes are replaced, where the library's default
  // handler would throw.
  std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  // The document ends in its last member, "groups": [], and the closing brace.
  text.resize(text.size() - std::string_view("[]\n}").size());
  // The text now ends just after the "groups" key, its colon and a space, where the array must
  // start.
  GroupsText(text).groups(report.groups);
  // Puts back the line feed and closing brace cut off above, then ends the text with a line feed.
  return text + "\n}\n";
}

}  // namespace fenwyrd
