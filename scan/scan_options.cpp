/*
 * Converts the keep rule and the replace method to and from their words, and builds a run's
 * ScanOptions from the choices a front end gathered.
 */
#include "scan/scan_options.hpp"

#include <initializer_list>

#include "scan/hash/digest_cache.hpp"
#include "scan/journal/run_journal.hpp"
#include "scan/walk/file_categories.hpp"

namespace fenwyrd {

namespace {

constexpr struct {
  KeepRule rule;
  const char* word;
} KEEP_RULE_WORDS[] = {
    {KeepRule::first, "first"},
    {KeepRule::oldest, "oldest"},
    {KeepRule::newest, "newest"},
    {KeepRule::shortest_path, "shortest-path"},
};

}  // namespace

const char* keep_rule_word(KeepRule rule) {
  for (const auto& entry : KEEP_RULE_WORDS)
    if (entry.rule == rule) return entry.word;
  // Reached only by a value that has no row in the table.
  return "first";
}

// The match is exact, case included; on an unknown word rule keeps the value it had.
bool keep_rule_from_word(const std::string& word, KeepRule& rule) {
  for (const auto& entry : KEEP_RULE_WORDS)
    if (word == entry.word) {
      rule = entry.rule;
      return true;
    }
  return false;
}

const char* replace_method_word(ReplaceMethod method) {
  switch (method) {
    case ReplaceMethod::link:
      return "link";
    case ReplaceMethod::clone:
      return "clone";
    case ReplaceMethod::automatic:
      return "auto";
  }
  return "link";
}

// Compares against replace_method_word, so each word is spelled in one place: "auto" gives
// automatic, while "automatic" gives nothing. A new method must join this list as well as the
// switch.
std::optional<ReplaceMethod> replace_method_of(std::string_view word) {
  for (const auto method : {ReplaceMethod::link, ReplaceMethod::clone, ReplaceMethod::automatic})
    if (word == replace_method_word(method)) return method;
  return std::nullopt;
}

// keep_rules and unfinished_run_text have no counterpart in the choices and stay at their
// defaults; a caller that needs them sets them on the result.
ScanOptions scan_options_from(const RunChoices& choices) {
  ScanOptions options;
  options.directory = choices.directory;
  options.extensions = selected_extensions(choices.categories);
  options.compare_dates = choices.compare_dates;
  options.show_hash_p = choices.show_hash_p;
  options.show_dup_d = choices.show_dup_d;
  options.journal_folder = default_journal_folder();
  if (choices.use_digest_cache) options.digest_cache = default_digest_cache_file();
  options.preview = choices.preview;
  options.keep_report = choices.keep_report;
  options.method = choices.method;
  options.exclude = choices.exclude;
  return options;
}

}  // namespace fenwyrd
