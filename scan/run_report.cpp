/*
 * Turns what a run did into the JSON text of its report, in two stages. While duplicates are
 * handled, the observer from report_observer sorts each result into a list of ReportedGroup
 * entries; at the end run_report_text writes the run's options, times, totals and those groups as
 * one document. The JSON type keeps members in insertion order, so the order of the assignments
 * here is the order a reader sees.
 */
#include "scan/run_report.hpp"

#include <nlohmann/json.hpp>

#include "base/path_text.hpp"
#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

namespace {

using Json = nlohmann::ordered_json;

// A name as text, flagged beside it when some of it had to be replaced to be written at all.
void add_path(Json& object, const std::string& member, const std::filesystem::path& path) {
  object[member] = path_display_text(path);
  if (!has_exact_text(path)) object[member + "_not_utf8"] = true;
}

Json options_object(const ScanOptions& options) {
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
  return object;
}

// Owner and group as the owner rule compares them: on Windows the two halves of its key.
Json status_object(const FileStatus& status) {
  Json object = Json::object();
  object["device"] = status.identity.device;
  object["file_id"] = status.identity.file_id;
  object["size"] = status.size;
  object["mtime_sec"] = status.modified_seconds;
  object["mtime_nsec"] = status.modified_nanoseconds;
  object["ctime_ns"] = status.changed_stamp;
  // Without known access data the three members are left out, so that a reader cannot take a zero
  // for a real owner or mode.
  if (status.access_known) {
    // One 64-bit value holds both: owner 1000 with group 100 is stored as 1000 * 2^32 + 100, so
    // the shift gives 1000 and the mask 100.
    object["owner"] = status.owner >> 32;
    object["group"] = status.owner & 0xFFFF'FFFFu;
    object["mode"] = status.permissions;
  }
  return object;
}

Json group_object(const ReportedGroup& group) {
  Json object = Json::object();
  object["digest"] = group.digest;
  object["size"] = group.size;
  add_path(object, "kept", group.kept);
  object["kept_status"] = status_object(group.kept_status);
  Json duplicates = Json::array();
  for (const auto& duplicate : group.duplicates) {
    Json entry = Json::object();
    add_path(entry, "path", duplicate.path);
    entry["outcome"] = duplicate.outcome;
    if (duplicate.outcome == "failed") entry["error"] = valid_utf8_text(duplicate.error);
    entry["status"] = status_object(duplicate.status);
    entry["link"] = duplicate.link;
    duplicates.push_back(std::move(entry));
  }
  object["duplicates"] = std::move(duplicates);
  return object;
}

}  // namespace

// The returned observer keeps a reference to groups, which must outlive it, and remembers the last
// group it saw. An entry opens whenever that pointer changes, so a group's results must arrive one
// after another: the order A, A, B gives two entries, but A, B, A would give three. It takes no
// lock of its own.
DuplicateObserver report_observer(std::vector<ReportedGroup>& groups) {
  return
      [&groups, group = static_cast<const DigestGroup*>(nullptr)](const DuplicateReplacement& done) mutable {
        if (done.group != group) {
          group = done.group;
          const Candidate& first = group->files.front();
          groups.push_back({digest_hex_text(group->digest), first.status.size, first.path, first.status, {}});
        }
        std::string error = done.error;
        if (done.outcome == DuplicateOutcome::not_a_link) error = "驗證失敗：非硬連結！";
        // A preview's would_link counts too, so link tells the planned result there and the actual
        // one after a real run.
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
  document["options"] = options_object(options);
  document["start_time"] = report.start_time;
  document["end_time"] = report.end_time;
  document["ended_in_order"] = report.ended_in_order;
  document["summary"] = {{"processed", report.processed}, {"saved_bytes", report.saved_bytes}};
  Json groups = Json::array();
  for (const auto& group : report.groups) groups.push_back(group_object(group));
  document["groups"] = std::move(groups);
  // Invalid UTF-8 that still got into a string is written as a replacement character; the default
  // handler would throw and lose the whole report. Other non-ASCII text stays unescaped.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace fenwyrd
