#pragma once

#include <filesystem>
#include <string>

namespace fenwyrd {

// The folder a run works on, read once from the text the entry held: the steps take its path,
// the log, the report and the history its texts.
struct RunFolder {
  explicit RunFolder(std::string entry_text);

  std::string text;            // exactly as the entry held it
  std::filesystem::path path;  // what the text names (path_from_text)
  bool valid_utf8 = false;     // the text is UTF-8 as it is
  // The text with each byte that is not part of valid UTF-8 as U+FFFD: the log's line, the
  // report's member and the history's member name.
  std::string display_text;
  // The text's last component (last_component_text), shown likewise: the summary's name.
  std::string last_component;
};

}  // namespace fenwyrd
