#include "cli/report_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/line_ends.hpp"
#include "base/path_text.hpp"
#include "base/platform/c_library.hpp"

namespace fenwyrd::cli {

namespace {

// Some C libraries leave errno at 0 on a short write; the user still needs a reason.
std::string system_message(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

}  // namespace

std::optional<std::string> report_file_refusal(const std::string& file_text) {
  const std::filesystem::path file = path_from_text(file_text);
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(file, error))
    return "報告檔案的路徑是一個資料夾: " + valid_utf8_text(file_text);
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    return "報告檔案的資料夾不存在: " + valid_utf8_text(file_text);
  return std::nullopt;
}

// The flush and the close are checked too: a full disk often shows only there.
std::optional<std::string> write_report_file(const std::string& file_text, const std::string& report_text) {
  const std::string text = with_line_ends(report_text);
  std::FILE* file = open_c_file(path_from_text(file_text), "wb");
  if (file == nullptr) return system_message(errno) + ": " + valid_utf8_text(file_text);
  errno = 0;
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
    error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return system_message(error) + ": " + valid_utf8_text(file_text);
  return std::nullopt;
}

}  // namespace fenwyrd::cli
