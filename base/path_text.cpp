/*
 * Cuts the last component out of a folder text by position alone, normalising nothing.
 */
#include "base/path_text.hpp"

#include "base/platform/path_syntax.hpp"

namespace fenwyrd {

std::string last_component_text(const std::string& directory_text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < directory_text.size(); ++i)
    if (is_path_separator(directory_text[i])) start = i + 1;
  // Without a separator a drive is still skipped: on Windows "C:name" gives "name".
  if (start == 0) start = drive_prefix_length(directory_text);
  return directory_text.substr(start);
}

}  // namespace fenwyrd
