#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenwyrd {

// How step 4 gives up a duplicate's storage. A link joins the names for good; shared blocks
// leave every file its own, with its own identity and metadata, so that editing one copy leaves
// the others as they were. automatic shares blocks on a volume that can, and links elsewhere.
enum class ReplaceMethod { link, clone, automatic };

// The method's word on the command line, in the report and in the journal: link, clone, auto.
const char* replace_method_word(ReplaceMethod method);
// The method of a word replace_method_word gives; nothing for any other text.
std::optional<ReplaceMethod> replace_method_of(std::string_view word);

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
  // Goes through every step and decision without changing any file, and is not recorded.
  bool preview = false;
  ReplaceMethod method = ReplaceMethod::link;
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
  ReplaceMethod method = ReplaceMethod::link;
};

// The run's options for the choices, its journal in the default journal folder. Checks
// nothing: an empty extension list is refused by the start checks.
ScanOptions scan_options_from(const RunChoices& choices);

}  // namespace fenwyrd
