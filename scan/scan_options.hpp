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
  // Goes through every step and decision without changing any file, and is not recorded.
  bool preview = false;
  // Hands the run's JSON report to RunReporter::keep_report at its end.
  bool keep_report = false;
};

}  // namespace fenwyrd
