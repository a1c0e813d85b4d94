#pragma once

#include <filesystem>
#include <string>

#include "tests/support/symbolic_link.hpp"

namespace fenwyrd::testing {

// Makes link lead to the folder target the way a user swapping folders would: a symbolic link
// on POSIX, a junction on Windows (no privilege needed there). Returns why it cannot be made
// here, empty on success; a link that exists but does not lead to target is such a reason.
std::string make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace fenwyrd::testing
