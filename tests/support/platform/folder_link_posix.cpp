/*
 * Makes a folder symlink, then checks that both names reach the same folder, since a link can be
 * created to a target that does not resolve.
 */
#include <system_error>

#include "tests/support/folder_link.hpp"
#include "tests/support/symbolic_link.hpp"

namespace fenwyrd::testing {

std::string make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (std::string failure = make_symbolic_link(target, link, true); !failure.empty()) return failure;
  std::error_code unreachable;
  if (!std::filesystem::equivalent(link, target, unreachable) || unreachable)
    return "the link does not lead to its target here";
  return {};
}

}  // namespace fenwyrd::testing
