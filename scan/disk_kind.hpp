#pragma once

#include <filesystem>

namespace fenwyrd {

// True when the file lies on a disk that pays for every seek (a spinning disk), where many
// readers at once are slower than one reading in on-disk order. False when unknown.
bool incurs_seek_penalty(const std::filesystem::path& file);

}  // namespace fenwyrd
