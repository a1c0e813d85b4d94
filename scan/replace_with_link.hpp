#pragma once

#include <filesystem>

namespace fenwyrd {

// Makes duplicate a hard link to the file original names (after following symbolic links).
// The path never goes missing: it holds the old file until an atomic rename puts the link in
// its place. On failure the duplicate stays as it was and no temporary name is left.
void replace_with_link(const std::filesystem::path& original, const std::filesystem::path& duplicate);

// Temporary names look like this; they match no category, so a later run never takes one
// for a user's file.
bool is_temporary_link_name(const std::filesystem::path& name);

}  // namespace fenwyrd
