#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenwyrd {

// Which file of a digest group stays, the others becoming its links.
enum class KeepRule {
  first,          // the first in scanning order
  oldest,         // the earliest modification time
  newest,         // the latest modification time
  shortest_path,  // the fewest characters in its path
};

struct KeepRules {
  KeepRule keep = KeepRule::first;
  // Absolute and normalised, in order: a file under an earlier folder is kept before one under a
  // later one or under none, before the keep rule decides among the rest.
  std::vector<std::filesystem::path> prefer;

  // Whether any group's kept file can differ from its first.
  bool reorders() const { return keep != KeepRule::first || !prefer.empty(); }
};

// The rule's word on the command line and in the report: "first", "oldest", "newest", "shortest-path".
const char* keep_rule_word(KeepRule rule);
// The rule a word names; false for an unknown word.
bool keep_rule_from_word(const std::string& word, KeepRule& rule);

// How step 4 gives up a duplicate's storage. A link joins the names for good; shared blocks
// leave every file its own, with its own identity and metadata, so that editing one copy leaves
// the others as they were. automatic shares blocks on a volume that can, and links elsewhere.
enum class ReplaceMethod { link, clone, automatic };

// The method's word on the command line, in the report and in the journal: link, clone, auto.
const char* replace_method_word(ReplaceMethod method);
// The method of a word replace_method_word gives; nothing for any other text.
std::optional<ReplaceMethod> replace_method_of(std::string_view word);

// Rules typed in a front end: each line read as a line of one more rule file in the run's folder,
// on top of the rule files found in the tree.
struct TypedRules {
  // Where they were typed, as the report names it: "command-line" or "window".
  std::string origin;
  std::vector<std::string> lines;
};

// What a run leaves out besides the kinds it does not take.
struct ExcludeOptions {
  std::vector<TypedRules> typed_rules;
  // Inclusive bounds of a file's size in bytes; none when empty.
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  // Whether each folder's own rule file is read.
  bool read_rule_files = true;
};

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
  ReplaceMethod method = ReplaceMethod::link;
  // Hands the run's JSON report to RunReporter::keep_report at its end.
  bool keep_report = false;
  // The front end's line for a run of the folder that did not end in order: how to undo it
  // there. Nothing is told of such a run when empty.
  std::string unfinished_run_text;
  KeepRules keep_rules;
  ExcludeOptions exclude{};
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
  ReplaceMethod method = ReplaceMethod::link;
  ExcludeOptions exclude{};
};

// The run's options for the choices, its journal in the default journal folder and its digest
// cache, when used, in the user's cache folder. Checks nothing: an empty extension list is
// refused by the start checks.
ScanOptions scan_options_from(const RunChoices& choices);

}  // namespace fenwyrd
