#pragma once

#include <optional>
#include <string>

namespace fenwyrd::cli {

// Why the report could not be written to the file named by the UTF-8 text, told before the run
// starts: its folder is missing, or the name is a folder. Nothing when it may be tried.
std::optional<std::string> report_file_refusal(const std::string& file_text);

// Writes the report with the platform's line ends, replacing the file. The failure's
// "{system message}: {path}", or nothing on success.
std::optional<std::string> write_report_file(const std::string& file_text, const std::string& report_text);

}  // namespace fenwyrd::cli
