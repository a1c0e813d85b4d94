#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scan/process_files.hpp"
#include "scan/step_names.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/hooked_reporter.hpp"

namespace fenwyrd::testing {

inline const std::string STEP2_HEADER(SIZE_GROUPS_STEP.header_line);
inline const std::string STEP3_HEADER(DIGEST_GROUPS_STEP.header_line);
inline const std::string STEP4_HEADER(REPLACE_DUPLICATES_STEP.header_line);

// Every category, with each duplicate group's details logged.
inline ScanOptions detailed_options(const std::filesystem::path& folder) {
  ScanOptions options;
  options.directory = folder.string();
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  return options;
}

// The detail line logged right after "  - [處理] {path}", or empty when the path was not processed.
inline std::string outcome_line(const std::vector<std::string>& lines, const std::filesystem::path& path) {
  const auto processed = std::find(lines.begin(), lines.end(), "  - [處理] " + path.string());
  if (processed == lines.end() || processed + 1 == lines.end()) return {};
  return processed[1];
}

}  // namespace fenwyrd::testing
