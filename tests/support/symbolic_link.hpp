#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

namespace fenwyrd::testing {

// Makes link a symbolic link to target; returns why it cannot be made here, empty on success.
// libstdc++ has no symbolic links on Windows, and Wine's CreateSymbolicLinkW makes nothing.
inline std::string make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                                      bool to_folder = false) {
#ifdef _WIN32
  const DWORD flags =
      (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
    return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return "CreateSymbolicLinkW made no link (Wine)";
  return {};
#else
  std::error_code error;
  if (to_folder)
    std::filesystem::create_directory_symlink(target, link, error);
  else
    std::filesystem::create_symlink(target, link, error);
  return error ? error.message() : std::string();
#endif
}

}  // namespace fenwyrd::testing
