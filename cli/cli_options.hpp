#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace fenwyrd::cli {

// A command line that cannot be run: unknown option, unknown category word, missing value.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CliOptions {
  // Exactly as given, like the text of the window's entry; empty when none was given.
  std::string directory;
  // One entry per FILE_CATEGORIES row, in definition order, like category_vars.
  std::vector<bool> categories;
  bool compare_dates = false;
  bool show_hash_p = false;
  bool show_dup_d = false;
  // Instead of a run: list the journals, undo one ("last" or its name), or split the given paths.
  bool list_runs = false;
  std::string undo_run;
  bool split = false;
  std::vector<std::string> split_paths;
  // Answers Yes to the re-run question and to the warning.
  bool assume_yes = false;
  bool show_help = false;
  bool show_version = false;
  bool preview = false;
  // Where the run's JSON report goes (UTF-8, as given); empty for none.
  std::string report_file;
};

// The word naming a category on the command line: the English word of its label, lower case.
std::vector<std::string> category_words();

// arguments excludes the program name. Throws UsageError.
CliOptions parse_arguments(const std::vector<std::string>& arguments);

std::string help_text();

}  // namespace fenwyrd::cli
