#pragma once

#include <filesystem>
#include <string>

namespace fenwyrd::testing {

// Makes link a symbolic link to target; returns why it cannot be made here, empty on success.
// libstdc++ has no symbolic links on Windows, and Wine's CreateSymbolicLinkW makes nothing.
std::string make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool to_folder = false);

}  // namespace fenwyrd::testing
