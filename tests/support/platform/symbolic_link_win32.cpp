/*
 * Creates the link through the Win32 call, asking to do so without elevation, which Windows allows
 * in developer mode.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "tests/support/symbolic_link.hpp"

namespace fenwyrd::testing {

std::string make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool to_folder) {
  const DWORD flags =
      (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
    return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
  // A reported success is not enough: the name must exist and carry the reparse attribute, or the
  // caller gets a reason.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return "CreateSymbolicLinkW made no link (Wine)";
  return {};
}

}  // namespace fenwyrd::testing
