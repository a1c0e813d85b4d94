/*
 * Asks for the profile folder through the process token; the answer is an empty path when the
 * token cannot be opened or the profile does not fit in MAX_PATH characters.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <userenv.h>

#include "tests/support/account_home.hpp"

namespace fenwyrd::testing {

std::filesystem::path account_home() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  wchar_t profile[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool named = ::GetUserProfileDirectoryW(token, profile, &size);
  ::CloseHandle(token);
  return named ? std::filesystem::path(profile) : std::filesystem::path();
}

}  // namespace fenwyrd::testing
