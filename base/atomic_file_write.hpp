#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fenwyrd {

// Gives file the content text so that, whatever happens meanwhile (a full disk, a crash, a
// power cut), it holds either its old content whole or the new one: the text goes to a new file
// beside it, is flushed to the disk and renamed over it. A name that is not a plain file (a
// device, a folder) is written in place. Returns the system's message for a failure, after which
// the old file is as it was and nothing new is left beside it; nothing on success.
std::optional<std::string> replace_file_content(const std::filesystem::path& file, const std::string& text);

}  // namespace fenwyrd
