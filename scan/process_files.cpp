#include "scan/process_files.hpp"

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include "base/path_text.hpp"
#include "base/run_folder.hpp"
#include "base/time_text.hpp"
#include "base/utf8_text.hpp"
#include "history/run_history.hpp"
#include "scan/hash/digest_cache.hpp"
#include "scan/journal/leftover_runs.hpp"
#include "scan/journal/replacement_journal.hpp"
#include "scan/plan/plan_groups.hpp"
#include "scan/plan/run_report.hpp"
#include "scan/replace/duplicate_outcome.hpp"
#include "scan/replace/keep_rules.hpp"
#include "scan/replace/replacements_ahead.hpp"
#include "scan/run_frame.hpp"
#include "scan/run_steps.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/folder_walk.hpp"
#include "scan/walk/ignore_rules.hpp"

namespace fenwyrd {

namespace {

// How the steps of a run of the folder ended.
enum class StepsEnd {
  done,     // to their end or to an early exit
  refused,  // a plan refused: nothing done or worth recording
  stopped,  // at the front end's request, the stop's line logged
};

WallTime _log_step_completion(RunReporter& reporter, const StepName& step, WallTime last_timestamp) {
  const WallTime now = WallClock::now();
  reporter.log(std::string(step.completion) + " 完成於 " + time_of_day_text(now) + "，耗時 " +
               duration_text(now - last_timestamp));
  return now;
}

std::string type_name(const std::type_info& type) {
#if defined(__GNUC__)
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
#endif
  return type.name();
}

// The report logged after an unexpected failure: where it happened, then its kind and message.
std::string failure_report(const std::string& stage, const std::exception_ptr& failure) {
  std::string report = "於 process_files → " + stage + "\n";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    report += type_name(typeid(error)) + ": " + valid_utf8_text(error.what()) + "\n";
  } catch (...) {
    report += "unknown exception\n";
  }
  return report;
}

bool stop_requested(const RunReporter& reporter) { return reporter.stop_request().requested(); }

// True, with the line that says so, when the front end asked the run to stop.
bool stopped_here(RunReporter& reporter) {
  if (!stop_requested(reporter)) return false;
  reporter.log(std::string(STOPPED_LINE));
  return true;
}

// The rules and bounds in force, as the report names them.
ReportedExclusions reported_exclusions(const ExcludeOptions& exclude, const WalkExclusions& left_out) {
  ReportedExclusions reported;
  for (const auto& typed : exclude.typed_rules) {
    std::vector<std::string> rules = rule_lines(typed.lines, true);
    if (!rules.empty()) reported.rules.push_back({typed.origin, {}, std::move(rules)});
  }
  for (const auto& file : left_out.rule_files)
    reported.rules.push_back({"file", path_display_text(file.file), rule_lines(file.lines, false)});
  reported.min_size = exclude.min_size;
  reported.max_size = exclude.max_size;
  return reported;
}

FileList collect_files_step(const RunFolder& folder, const ScanOptions& options, RunReporter& reporter,
                            RunReport& report) {
  reporter.log(std::string(COLLECT_FILES_STEP.header_line));
  const auto name_limited = [&reporter](const std::filesystem::path& limited, VolumeLimit limit) {
    reporter.log(limited_folder_line(limited, limit));
  };
  WalkExclusions left_out;
  auto filepaths = collect_file_list(folder.path, options.extensions, name_limited, options.method,
                                     options.exclude, &left_out, reporter.stop_request());
  for (const auto& problem : left_out.problems) reporter.log(rule_file_refused_line(problem));
  report.exclusions = reported_exclusions(options.exclude, left_out);
  if (stop_requested(reporter)) return filepaths;
  reporter.log("找到 " + std::to_string(filepaths.size()) + " 個符合條件的檔案。");
  if (left_out.in_force || left_out.files > 0 || left_out.folders > 0)
    reporter.log("已依排除規則略過 " + std::to_string(left_out.files) + " 個檔案、" +
                 std::to_string(left_out.folders) + " 個資料夾。");
  return filepaths;
}

CandidateGroups size_groups_step(const FileList& filepaths, const ScanOptions& options,
                                 RunReporter& reporter) {
  reporter.log(std::string(SIZE_GROUPS_STEP.header_line));
  if (options.compare_dates) reporter.log(">> 已啟用嚴格日期比對模式 <<");
  auto potential_duplicates = size_groups(filepaths, options.compare_dates, reporter);
  if (stop_requested(reporter)) return potential_duplicates;
  reporter.log("初步篩選完成。發現 " + std::to_string(potential_duplicates.candidate_count()) +
               " 個檔案存在於大小 (及日期) 相同的群組中。");
  return potential_duplicates;
}

void log_summary(const RunFolder& folder, const ScanOptions& options, const ReplacementSummary& summary,
                 RunReporter& reporter) {
  reporter.log("\n--- 任務完成: " + folder.last_component + " ---");
  char saved_mb[64];
  std::snprintf(saved_mb, sizeof saved_mb, "%.2f", static_cast<double>(summary.space_saved) / 1048576.0);
  if (options.preview) {
    reporter.log("預覽完成：可處理 " + std::to_string(summary.duplicates_found) + " 個重複檔案。");
    reporter.log(std::string("預估可節省 ") + saved_mb + " MB 的磁碟空間。");
    return;
  }
  reporter.log("總共處理了 " + std::to_string(summary.duplicates_found) + " 個驗證成功的重複檔案。");
  reporter.log(std::string("預估節省了 ") + saved_mb + " MB 的磁碟空間。");
}

// The change time each link gives a kept file, for its digest's row to follow. Only the last
// change of each file is held where its links come one after another, as in most groups.
DuplicateObserver linked_change_observer(std::vector<DigestCache::LinkedChange>& changes) {
  return [&changes](const DuplicateReplacement& done) {
    if (done.outcome != DuplicateOutcome::linked || !done.after) return;
    const auto change = DigestCache::linked_change(done.kept_status, *done.after);
    if (!change) return;
    if (!changes.empty() && changes.back().device == change->device && changes.back().file == change->file)
      changes.back() = *change;
    else
      changes.push_back(*change);
  };
}

// Step 4 and the summary; true when it was stopped.
bool replacement_step(const RunFolder& folder, const ScanOptions& options, const DigestGroups& hashes,
                      RunReporter& reporter, WallTime last_timestamp, ReplacementJournal& journal,
                      std::optional<ReplacementsAhead>& ahead, RunReport& report,
                      std::vector<DigestCache::LinkedChange>* linked_changes) {
  journal.begin_step(hashes, reporter);
  std::vector<DuplicateObserver> observers;
  if (options.keep_report) observers.push_back(report_observer(report.groups));
  if (linked_changes != nullptr) observers.push_back(linked_change_observer(*linked_changes));
  const auto summary =
      replace_duplicates(hashes, options.show_dup_d, reporter, observers, journal.on_linked(),
                         options.preview, ahead ? &*ahead : nullptr, options.method);
  ahead.reset();
  const bool stopped = stop_requested(reporter);
  journal.finish(reporter, stopped);
  report.processed = summary.duplicates_found;
  report.saved_bytes = summary.space_saved;
  if (!stopped_here(reporter)) _log_step_completion(reporter, REPLACE_DUPLICATES_STEP, last_timestamp);
  log_summary(folder, options, summary, reporter);
  return stopped;
}

// Steps 1 to 4; returns early where there is nothing left to compare, or where it was stopped.
StepsEnd run_steps(const RunFolder& folder, const ScanOptions& options, RunReporter& reporter,
                   WallTime overall_start_time, std::string& stage, RunReport& report) {
  WallTime last_timestamp = overall_start_time;
  stage = COLLECT_FILES_STEP.completion;
  const auto filepaths = collect_files_step(folder, options, reporter, report);
  if (stopped_here(reporter)) return StepsEnd::stopped;
  last_timestamp = _log_step_completion(reporter, COLLECT_FILES_STEP, last_timestamp);
  if (filepaths.size() < 2) {
    reporter.log("檔案數量不足，無需比較。");
    return StepsEnd::done;
  }

  stage = SIZE_GROUPS_STEP.completion;
  const auto potential_duplicates = size_groups_step(filepaths, options, reporter);
  if (stopped_here(reporter)) return StepsEnd::stopped;
  last_timestamp = _log_step_completion(reporter, SIZE_GROUPS_STEP, last_timestamp);
  if (potential_duplicates.empty()) {
    reporter.log("未發現任何潛在重複檔案。");
    return StepsEnd::done;
  }

  stage = DIGEST_GROUPS_STEP.completion;
  const auto cache = open_digest_cache(options.digest_cache, reporter);
  ReplacementJournal journal(options, overall_start_time);
  // Step 4 begins on each group once step 3 has settled it, where that hides the wait for
  // freeing content behind the reading; what it did is told in step 4's turn. Shared blocks
  // free nothing that waits, and are decided per volume in step 4. Replacing ahead keeps each
  // group's first file, so rules that choose another leave it to step 4.
  std::optional<ReplacementsAhead> ahead;
  if (!options.preview && options.method == ReplaceMethod::link && !options.keep_rules.reorders())
    ahead.emplace(
        journal.on_linked(), [&journal] { journal.open(); }, ReplacementsAhead::Devices::freeing_slowly,
        reporter.stop_request());
  // The report names each group's digest, so it has every group read. Copies that share their
  // blocks already need not be read again to be told the same.
  const auto hashes =
      put_kept_files_first(digest_groups_by_position(potential_duplicates, options.show_hash_p, reporter,
                                                     options.keep_report, ahead ? &*ahead : nullptr,
                                                     cache.get(), options.method != ReplaceMethod::link),
                           options.keep_rules);
  std::optional<DigestCacheFinish> cache_finish;
  if (cache) cache_finish.emplace(*cache);
  // Stopped in step 3, what was replaced ahead of step 4 is still told, as step 4 tells it.
  const bool stopped = stop_requested(reporter);
  if (stopped && !(ahead && ahead->groups_done() > 0)) {
    ahead.reset();
    journal.finish(reporter, true);
    stopped_here(reporter);
    if (cache_finish) cache_finish->wait(reporter);
    return StepsEnd::stopped;
  }
  if (!stopped) last_timestamp = _log_step_completion(reporter, DIGEST_GROUPS_STEP, last_timestamp);

  stage = REPLACE_DUPLICATES_STEP.completion;
  // Linking moves a kept file's change time, by which the cache would no longer know it.
  std::vector<DigestCache::LinkedChange> linked_changes;
  const bool replacing_stopped = replacement_step(folder, options, hashes, reporter, last_timestamp, journal,
                                                  ahead, report, cache ? &linked_changes : nullptr);
  if (cache_finish) cache_finish->wait(reporter);
  if (cache) cache->move_linked(linked_changes);
  return replacing_stopped ? StepsEnd::stopped : StepsEnd::done;
}

// The plan's groups in place of steps 1 to 3; a refused plan is told and changes nothing.
StepsEnd apply_steps(const RunFolder& folder, const RunPlan& plan, const ScanOptions& options,
                     RunReporter& reporter, WallTime overall_start_time, std::string& stage,
                     RunReport& report) {
  stage = "計畫";
  const PlanGroups planned = plan_digest_groups(plan);
  if (planned.refusal) {
    reporter.log(plan_refused_line(*planned.refusal));
    return StepsEnd::refused;
  }
  stage = REPLACE_DUPLICATES_STEP.completion;
  ReplacementJournal journal(options, overall_start_time);
  std::optional<ReplacementsAhead> no_ahead;
  return replacement_step(folder, options, planned.hashes, reporter, overall_start_time, journal, no_ahead,
                          report, nullptr)
             ? StepsEnd::stopped
             : StepsEnd::done;
}

// The report comes with the end lines' times; a report that cannot be made is said in the log
// and the run still ends in order.
void keep_report(const RunFolder& folder, const ScanOptions& options, RunReport& report,
                 RunReporter& reporter) {
  try {
    reporter.keep_report(run_report_text(folder, options, report));
    if (!options.preview) return;
    // The report is not needed after a preview's: it moves into the plan.
    auto plan = std::make_shared<RunPlan>();
    plan->options.directory = options.directory;
    plan->options.extensions = options.extensions;
    plan->options.compare_dates = options.compare_dates;
    plan->options.show_hash_p = options.show_hash_p;
    plan->options.show_dup_d = options.show_dup_d;
    plan->options.keep_rules = options.keep_rules;
    plan->report = std::move(report);
    reporter.keep_plan(std::move(plan));
  } catch (const std::exception& error) {
    reporter.log("無法建立報告: " + valid_utf8_text(error.what()));
  }
}

// A preview processed nothing, so it is not recorded; nor is a run stopped before it replaced any.
void end_sequence(const RunFolder& folder, const ScanOptions& options, const RunTimes& times,
                  RunReport& report, RunReporter& reporter) {
  if (options.keep_report) {
    report.start_time = full_timestamp_text(times.start_time);
    report.end_time = full_timestamp_text(times.end_time);
    keep_report(folder, options, report, reporter);
  }
  if (options.preview || (report.stopped && report.processed == 0)) return;
  record_run(folder,
             {full_timestamp_text(times.start_time), full_timestamp_text(times.end_time),
              duration_text(times.end_time - times.start_time)},
             reporter);
}

// Steps of a run of the folder.
using FolderSteps = std::function<StepsEnd(const RunFolder& folder, WallTime start_time, std::string& stage,
                                           RunReport& report)>;

// The frame of a run of the folder: its first lines, the leftover of a run that did not end in
// order, the end lines, the report and the record.
RunEnd run_of_folder(const ScanOptions& options, RunReporter& reporter, const FolderSteps& steps) {
  // A preview must not change even the access times of what it reads.
  std::optional<AccessTimesKept> access_times_kept;
  if (options.preview) access_times_kept.emplace();
  std::string stage = "開始";
  RunReport report;
  std::optional<RunFolder> folder;
  bool worth_recording = true;
  return run_in_frame(
      reporter,
      [&](WallTime start_time) {
        folder.emplace(options.directory);
        reporter.log("處理資料夾: " + folder->display_text + "\n");
        tell_leftover_runs(options, reporter);
        const StepsEnd end = steps(*folder, start_time, stage, report);
        worth_recording = end != StepsEnd::refused;
        return end == StepsEnd::stopped ? RunEnd::stopped : RunEnd::in_order;
      },
      [&](const std::exception_ptr& failure) { return failure_report(stage, failure); },
      [&](const RunTimes& times, RunEnd outcome) {
        report.ended_in_order = outcome != RunEnd::failed;
        report.stopped = outcome == RunEnd::stopped;
        // Not made yet only when memory was refused at the very start; the run is still recorded.
        if (!folder) folder.emplace(options.directory);
        if (worth_recording || outcome == RunEnd::failed)
          end_sequence(*folder, options, times, report, reporter);
      });
}

}  // namespace

std::string plan_refused_line(const PlanRefusal& refusal) {
  return "無法依計畫處理: " + plan_refusal_text(refusal);
}

RunEnd process_files(const ScanOptions& options, RunReporter& reporter) {
  return run_of_folder(
      options, reporter,
      [&](const RunFolder& folder, WallTime start_time, std::string& stage, RunReport& report) {
        return run_steps(folder, options, reporter, start_time, stage, report);
      });
}

RunEnd apply_plan(const RunPlan& plan, const ScanOptions& options, RunReporter& reporter) {
  return run_of_folder(
      options, reporter,
      [&](const RunFolder& folder, WallTime start_time, std::string& stage, RunReport& report) {
        return apply_steps(folder, plan, options, reporter, start_time, stage, report);
      });
}

}  // namespace fenwyrd
