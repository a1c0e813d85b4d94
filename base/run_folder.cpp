/*
 * Derives the path and the display texts of a run's folder once, at construction.
 */
#include "base/run_folder.hpp"

#include <utility>

#include "base/path_text.hpp"

namespace fenwyrd {

// Members are initialised in declaration order: text must stay first, as the others read it once
// entry_text has been moved from.
RunFolder::RunFolder(std::string entry_text)
    : text(std::move(entry_text)),
      path(path_from_text(text)),
      valid_utf8(is_valid_utf8(text)),
      display_text(valid_utf8_text(text)),
      last_component(valid_utf8_text(last_component_text(text))) {}

}  // namespace fenwyrd
