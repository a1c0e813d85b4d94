/*
 * Does nothing, so callers need no system check of their own.
 */
#include "base/platform/owner_only.hpp"

namespace fenwyrd {

void keep_to_owner(const std::filesystem::path&) {}

}  // namespace fenwyrd
