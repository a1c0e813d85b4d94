/*
 * Refuses the link unless both files' access was read and matches exactly.
 */
#include "scan/replace/owner_rule.hpp"

namespace fenwyrd {

bool may_link(const FileStatus& kept, const FileStatus& duplicate) {
  return kept.access_known && duplicate.access_known && kept.owner == duplicate.owner &&
         kept.permissions == duplicate.permissions;
}

}  // namespace fenwyrd
