#pragma once

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "scan/scan_options.hpp"

namespace fenwyrd::cli {

// A command line that cannot be run: unknown option, unknown category word, missing value.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A folder to run on, the command line's default.
struct RunCommand {
  // The folder exactly as given, like the text of the window's entry (empty when none was
  // given), and every category unless --categories chose; keep_report follows report_file.
  RunChoices choices;
  // Answers Yes to the re-run question and to the warning.
  bool assume_yes = false;
  // Where the run's JSON report goes (UTF-8, as given); empty for none.
  std::string report_file;
  // --keep and --prefer, the folders absolute and normalised.
  KeepRules keep_rules;
};

// Carries out a plan a preview wrote.
struct ApplyCommand {
  std::string plan_file;  // UTF-8, as given
  bool assume_yes = false;
  bool show_dup_d = false;
  std::string report_file;  // empty for none
};

struct ListRunsCommand {};

struct UndoCommand {
  // "last" or a journal's name.
  std::string undo_run;
  bool show_dup_d = false;
};

struct SplitCommand {
  std::vector<std::string> split_paths;
  bool show_dup_d = false;
};

struct HelpCommand {};

struct VersionCommand {};

using Command = std::variant<RunCommand, ApplyCommand, ListRunsCommand, UndoCommand, SplitCommand,
                             HelpCommand, VersionCommand>;

// The word naming a category on the command line: the English word of its label, lower case.
std::vector<std::string> category_words();

// arguments excludes the program name. Throws UsageError.
Command parse_arguments(const std::vector<std::string>& arguments);

std::string help_text();

}  // namespace fenwyrd::cli
