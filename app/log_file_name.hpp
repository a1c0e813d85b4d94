#pragma once

#include <QString>

#include "base/time_text.hpp"

namespace fenwyrd {

// "log_{folder name}_{%Y%m%d_%H%M%S}.txt": the folder name is the last component of the
// normalised folder text ("untitled" for an empty text), without characters a file name
// cannot hold on Windows.
QString default_log_file_name(const QString& directory_text, WallTime now);

}  // namespace fenwyrd
