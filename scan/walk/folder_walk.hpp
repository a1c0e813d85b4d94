#pragma once

// Step 1 of a run: the folder walk.

#include <filesystem>
#include <string>
#include <vector>

#include "base/stop_request.hpp"
#include "scan/walk/file_list.hpp"
#include "scan/walk/volume_limit.hpp"

namespace fenwyrd {

// Step 1: the matching files, in walk order. Each mount met is asked what it allows before any
// of its files is read; a folder on another mount than its parent's where the method can replace
// nothing is told to on_limited_volume. A stop requested ends the walk at the next folder, with
// the files found so far.
FileList collect_file_list(const std::filesystem::path& directory, const std::vector<std::string>& extensions,
                           const LimitedVolumeNotice& on_limited_volume = {},
                           ReplaceMethod method = ReplaceMethod::link,
                           const StopRequest& stop = never_stopped());

}  // namespace fenwyrd
