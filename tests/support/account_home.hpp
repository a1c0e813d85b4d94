#pragma once

#include <filesystem>

namespace fenwyrd::testing {

// The home folder the system keeps for the user, whatever the environment says: the password
// database's, or on Windows the profile, asked of another interface than the program's.
// Empty when it names none.
std::filesystem::path account_home();

}  // namespace fenwyrd::testing
