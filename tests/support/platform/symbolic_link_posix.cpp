/*
 * Creates the link through the standard library's error-code overloads, so a failure comes back as
 * message text instead of an exception; empty text means success.
 */
#include <system_error>

#include "tests/support/symbolic_link.hpp"

namespace fenwyrd::testing {

std::string make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool to_folder) {
  std::error_code error;
  if (to_folder)
    std::filesystem::create_directory_symlink(target, link, error);
  else
    std::filesystem::create_symlink(target, link, error);
  return error ? error.message() : std::string();
}

}  // namespace fenwyrd::testing
