#pragma once

#include <filesystem>

namespace fenwyrd {

// A fresh name of the form the engine makes beside a user's files for a moment: it matches no
// category, so a later run never takes one for a user's file.
std::filesystem::path fresh_temporary_name();

// Whether the name is of that form.
bool is_temporary_link_name(const std::filesystem::path& name);

}  // namespace fenwyrd
