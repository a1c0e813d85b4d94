/*
 * Takes POSIX paths as raw bytes: text becomes a path unchanged, and only the display text is made
 * valid UTF-8, so it may not lead back to the same file.
 */
#include "base/path_text.hpp"
#include "base/platform/path_syntax.hpp"

namespace fenwyrd {

bool is_path_separator(char c) { return c == '/'; }

std::size_t drive_prefix_length(std::string_view) { return 0; }

std::filesystem::path path_from_text(const std::string& text) { return std::filesystem::path(text); }

std::string path_display_text(const std::filesystem::path& path) { return valid_utf8_text(path.native()); }

PathTextSearch::PathTextSearch(const std::string& utf8_text) : wanted_(utf8_text) {}

// Bytes against bytes: a valid UTF-8 text is found only where its characters are.
bool PathTextSearch::found_in(const std::filesystem::path& path) const {
  // An empty text is found in every path.
  return path.native().find(wanted_) != std::string::npos;
}

bool has_exact_text(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

std::filesystem::path normalise_path(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // Only an empty path gives an empty result.
  if (normal.empty()) return std::filesystem::path(".");
  auto text = normal.native();
  const auto root_length = normal.root_path().native().size();
  // "a/b/" keeps its last separator through lexically_normal and loses it here; "/" is no longer
  // than its root and stays.
  while (text.size() > root_length && text.size() > 1 && is_path_separator(static_cast<char>(text.back())))
    text.pop_back();
  normal = std::filesystem::path(text);
  return normal;
}

}  // namespace fenwyrd
