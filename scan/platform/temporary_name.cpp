/*
 * Builds and recognises temporary names from one shared prefix and suffix; the test ignores
 * whatever stands between them.
 */
#include "scan/platform/temporary_name.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".fenwyrd-link-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

}  // namespace

std::filesystem::path fresh_temporary_name() {
  // Sixteen digits and the terminator; zero padding keeps the length constant, so 255 gives
  // 00000000000000ff.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random_u64()));
  return std::filesystem::path(std::string(TEMPORARY_PREFIX) + hex + std::string(TEMPORARY_SUFFIX));
}

bool is_temporary_link_name(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  return text.starts_with(TEMPORARY_PREFIX) && text.ends_with(TEMPORARY_SUFFIX);
}

}  // namespace fenwyrd
