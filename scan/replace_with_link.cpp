#include "scan/replace_with_link.hpp"

#include <cstdio>
#include <string>

#include "scan/file_system.hpp"

namespace fenwyrd {

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".fenwyrd-link-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::filesystem::path temporary_name() {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random_u64()));
  return std::filesystem::path(std::string(TEMPORARY_PREFIX) + hex + std::string(TEMPORARY_SUFFIX));
}

}  // namespace

bool is_temporary_link_name(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  return text.starts_with(TEMPORARY_PREFIX) && text.ends_with(TEMPORARY_SUFFIX);
}

void replace_with_link(const std::filesystem::path& original, const std::filesystem::path& duplicate) {
  const std::filesystem::path folder = duplicate.parent_path();
  // The link is made under a fresh name beside the duplicate and renamed over it, so that the
  // path always holds either the old file or the new link. The link call itself creates the
  // name, so an existing entry is never overwritten: on a clash, draw another name.
  std::filesystem::path temporary = folder / temporary_name();
  while (!fenwyrd::create_hard_link(original, temporary)) temporary = folder / temporary_name();
  try {
    rename_over(temporary, duplicate);
  } catch (...) {
    remove_name(temporary);
    throw;
  }
  // A rename between two links of one file does nothing and leaves the temporary name.
  remove_name(temporary);
}

}  // namespace fenwyrd
