#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenwyrd {

struct FileCategory {
  std::string label;
  std::vector<std::string> extensions;
};

// In definition order; the order of category_vars and of the selected extensions.
extern const std::vector<FileCategory> FILE_CATEGORIES;

// The labels sorted by code point, the order of the window's check boxes.
std::vector<std::string> category_display_order();

// selected[i] belongs to FILE_CATEGORIES[i]; missing entries count as unchecked.
std::vector<std::string> selected_extensions(const std::vector<bool>& selected);

// file_name is the name alone, UTF-8 or native bytes; only its lower-cased suffix counts.
bool name_matches(std::string_view file_name, const std::vector<std::string>& extensions);

}  // namespace fenwyrd
