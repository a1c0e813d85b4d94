#pragma once

// Rules that leave paths out of a run, with the syntax and meaning of gitignore files: each
// folder's own rule file applies to its folder and below, stacked on its parent's, and the rules
// typed in a front end lie on top of them all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_options.hpp"

namespace fenwyrd {

// The name of a folder's own rule file.
inline constexpr std::string_view RULE_FILE_NAME = ".fenwyrdignore";

// What the rules say of one path: the last matching rule of the nearest layer decides.
enum class RuleVerdict { no_rule, left_out, taken_back };

struct CompiledRule;

// One layer of rules: the lines of one rule file, or the typed rules, compiled once.
class RuleLayer {
 public:
  // base: the layer's folder relative to the run's folder, names joined by '/', empty for the
  // run's folder itself. typed: '\' also separates names where the system's paths allow it.
  RuleLayer(std::string base, const std::vector<std::string>& lines, bool typed);
  ~RuleLayer();
  RuleLayer(RuleLayer&&) noexcept;
  RuleLayer& operator=(RuleLayer&&) noexcept;

  // relative: the path relative to the run's folder, names joined by '/'; it lies at or below
  // the layer's folder.
  RuleVerdict verdict(std::string_view relative, bool is_folder) const;
  std::size_t rule_count() const;
  bool empty() const { return rule_count() == 0; }

 private:
  std::string base_;
  std::vector<CompiledRule> rules_;
  bool any_anchored_ = false;
};

// The lines that hold a rule, as written: without comments and blank lines.
std::vector<std::string> rule_lines(const std::vector<std::string>& lines, bool typed);

// The log's line for a rule file that cannot be used, whose folder the walk left out.
std::string rule_file_refused_line(const std::string& problem);

// A rule file's lines, or what is wrong with it: the file and its line, or why it cannot be read.
struct RuleFileText {
  std::vector<std::string> lines;
  std::optional<std::string> problem;
};

// Reads a rule file: not a folder, not a symbolic link, valid UTF-8 throughout.
RuleFileText read_rule_file(const std::filesystem::path& file);

// One folder's own rule file, as a front end counts it.
struct FolderRules {
  bool found = false;                  // the folder holds a rule file
  std::size_t rules = 0;               // the rules it holds (not comments or blank lines)
  std::optional<std::string> problem;  // what is wrong with it, naming the file and the line
};

FolderRules folder_rules(const std::filesystem::path& folder);

// What is wrong with the exclusion choices of a run of the folder, checked before anything is
// read: a minimum above the maximum, a typed rule that is not valid text, the folder's own rule
// file that cannot be used (unless rule files are not read). Nothing when all is well.
std::optional<std::string> exclude_choices_problem(const ExcludeOptions& exclude,
                                                   const std::filesystem::path& run_folder);

// A size as typed: bytes, or a whole number with K, M or G for KiB, MiB, GiB. Nothing for any
// other text, or one that does not fit.
std::optional<std::uint64_t> size_of_text(std::string_view text);

// The refusal of a size text that size_of_text does not take.
std::string bad_size_text(std::string_view text);

}  // namespace fenwyrd
