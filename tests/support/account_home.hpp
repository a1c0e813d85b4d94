#pragma once

#include <filesystem>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <userenv.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fenwyrd::testing {

// The home folder the system keeps for the user, whatever the environment says: the password
// database's, or on Windows the profile, asked of another interface than the program's.
// Empty when it names none.
inline std::filesystem::path account_home() {
#ifdef _WIN32
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  wchar_t profile[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool named = ::GetUserProfileDirectoryW(token, profile, &size);
  ::CloseHandle(token);
  return named ? std::filesystem::path(profile) : std::filesystem::path();
#else
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr && user->pw_dir != nullptr ? std::filesystem::path(user->pw_dir)
                                                    : std::filesystem::path();
#endif
}

}  // namespace fenwyrd::testing
