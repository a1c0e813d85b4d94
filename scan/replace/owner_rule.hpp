#pragma once

#include "scan/platform/file_system.hpp"

namespace fenwyrd {

// Whether the duplicate may become a link of the kept file. All names of a file share its owner,
// group and permission bits (on Windows its owner, access list and read-only attribute), so
// linking files that differ there would hand someone access they did not have. An owner that
// could not be read matches nothing.
bool may_link(const FileStatus& kept, const FileStatus& duplicate);

}  // namespace fenwyrd
