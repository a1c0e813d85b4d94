/*
 * Holds the table of file categories and answers from it which extensions a selection covers and
 * whether a file name ends in one of them. Selections are matched to the table by position, so
 * reordering its rows changes what a stored or passed selection means.
 */
#include "scan/walk/file_categories.hpp"

#include <algorithm>

namespace fenwyrd {

const std::vector<FileCategory> FILE_CATEGORIES = {
    {"圖片 (Images)", {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp", ".heic"}},
    {"Office 文件 (Office)", {".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".odp"}},
    {"PDF 文件 (PDF)", {".pdf"}},
    {"壓縮檔 (Archives)", {".zip", ".rar", ".7z"}},
    {"CAD 檔案 (CAD)", {".dwg", ".dxf", ".iam", ".ipt", ".sldprt", ".sldasm"}},
    {"影片 (Videos)", {".mp4", ".mov", ".avi", ".mkv", ".wmv", ".flv"}},
    {"音訊 (Audio)", {".mp3", ".wav", ".aac", ".flac", ".ogg"}},
};

std::vector<std::string> category_display_order() {
  std::vector<std::string> labels;
  for (const auto& category : FILE_CATEGORIES) labels.push_back(category.label);
  // UTF-8 byte order is code-point order.
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::vector<std::string> selected_extensions(const std::vector<bool>& selected) {
  std::vector<std::string> extensions;
  // Bounded by both sizes: with two flags for the seven rows only the first two are looked at, and
  // surplus flags are ignored.
  for (std::size_t i = 0; i < FILE_CATEGORIES.size() && i < selected.size(); ++i) {
    if (!selected[i]) continue;
    const auto& listed = FILE_CATEGORIES[i].extensions;
    extensions.insert(extensions.end(), listed.begin(), listed.end());
  }
  return extensions;
}

bool name_matches(std::string_view file_name, const std::vector<std::string>& extensions) {
  for (const auto& extension : extensions) {
    // Without this the unsigned subtraction below would wrap and substr would throw.
    if (file_name.size() < extension.size()) continue;
    const auto suffix = file_name.substr(file_name.size() - extension.size());
    // Extensions are ASCII, so only ASCII letters can fold onto them.
    const bool equal = std::equal(suffix.begin(), suffix.end(), extension.begin(), [](char a, char b) {
      // Only the name is folded, so a listed extension must be lower-case: "A.JPG" matches ".jpg".
      const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
      return lower == b;
    });
    if (equal) return true;
  }
  return false;
}

}  // namespace fenwyrd
