/*
 * Looks the home folder up in the password database by real user id, so a changed HOME has no
 * effect.
 */
#include <pwd.h>
#include <unistd.h>

#include "tests/support/account_home.hpp"

namespace fenwyrd::testing {

std::filesystem::path account_home() {
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr && user->pw_dir != nullptr ? std::filesystem::path(user->pw_dir)
                                                    : std::filesystem::path();
}

}  // namespace fenwyrd::testing
