#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "scan/platform/volume_abilities.hpp"
#include "scan/scan_options.hpp"

namespace fenwyrd {

// Why nothing on a volume can be replaced, known before any of it is read.
enum class VolumeLimit : std::uint8_t {
  none,
  no_hard_links,
  read_only,
};

// What the volume's abilities leave a run of the method: nothing on a read-only volume, nor where
// it can do neither what the method asks nor links. A method that shares blocks meets a volume
// that takes links but shares nothing in step 4 itself.
VolumeLimit volume_limit_of(const VolumeAbilities& abilities, ReplaceMethod method);

// Hears each folder on another volume than its parent's whose limit is not none, once, in walk order.
using LimitedVolumeNotice = std::function<void(const std::filesystem::path& folder, VolumeLimit limit)>;

// The log's line for such a folder met inside the tree.
std::string limited_folder_line(const std::filesystem::path& folder, VolumeLimit limit);

// The start's refusal of a run whose own folder lies on such a volume.
std::string limited_run_folder_text(const std::string& folder, VolumeLimit limit);

}  // namespace fenwyrd
