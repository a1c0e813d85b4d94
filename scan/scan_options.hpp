#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fenwyrd {

// The run's inputs, fixed when the run starts.
struct ScanOptions {
  // The folder text exactly as it stood in the entry (UTF-8).
  std::string directory;
  // Lower-case extensions with a leading dot, in selection order.
  std::vector<std::string> extensions;
  bool compare_dates = false;
  bool show_hash_p = false;
  bool show_dup_d = false;
  // Where the run's journal goes, so that it can be undone; none when empty.
  std::filesystem::path journal_folder;
  // The digest cache's database, for reading no file twice that did not change; none when empty.
  std::filesystem::path digest_cache;
  // Goes through every step and decision without changing any file, and is not recorded.
  bool preview = false;
  // Hands the run's JSON report to RunReporter::keep_report at its end.
  bool keep_report = false;
  // The front end's line for a run of the folder that did not end in order: how to undo it
  // there. Nothing is told of such a run when empty.
  std::string unfinished_run_text;
};

// What a front end gathers for a run, before any check: the window's entry and check boxes,
// or the command line's folder and options.
struct RunChoices {
  // Exactly as typed (UTF-8).
  std::string directory;
  // One entry per FILE_CATEGORIES row, in definition order; missing entries count as unchecked.
  std::vector<bool> categories;
  bool compare_dates = false;
  bool show_hash_p = false;
  bool show_dup_d = false;
  bool preview = false;
  bool keep_report = false;
  bool use_digest_cache = true;
};

// The run's options for the choices, its journal in the default journal folder and its digest
// cache, when used, in the user's cache folder. Checks nothing: an empty extension list is
// refused by the start checks.
ScanOptions scan_options_from(const RunChoices& choices);

}  // namespace fenwyrd
