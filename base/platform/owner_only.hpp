#pragma once

#include <filesystem>

namespace fenwyrd {

// Readable and writable by its owner alone (a folder also enterable by them), for files that name
// the user's paths. Where the system keeps no such bits (Windows: a profile's folders are already
// the user's own) nothing is done; a failure leaves the bits as they were.
void keep_to_owner(const std::filesystem::path& path);

}  // namespace fenwyrd
