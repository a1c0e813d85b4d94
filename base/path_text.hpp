#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8_text.hpp"

namespace fenwyrd {

// The folder text as a path: UTF-8 bytes on POSIX, converted to wide on Windows.
std::filesystem::path path_from_text(const std::string& text);

// Lexical normalisation: native separators; repeated separators, "." components and a
// trailing separator dropped; ".." folded into its parent. Nothing is resolved on disk.
std::filesystem::path normalise_path(const std::filesystem::path& path);

// UTF-8 for the log and the history; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// True when path_display_text gives the name without replacing anything in it.
bool has_exact_text(const std::filesystem::path& path);

// Typed text looked for within paths, in the paths' own form: on Windows without case, and '/'
// taken as the separator it stands for there.
class PathTextSearch {
 public:
  explicit PathTextSearch(const std::string& utf8_text);
  bool empty() const { return wanted_.empty(); }
  bool found_in(const std::filesystem::path& path) const;

 private:
  std::filesystem::path::string_type wanted_;
};

// The last component of the folder text as received; empty when it ends with a separator
// or names a drive root.
std::string last_component_text(const std::string& directory_text);

}  // namespace fenwyrd
