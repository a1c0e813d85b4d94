#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "scan/platform/file_system.hpp"
#include "scan/platform/temporary_name.hpp"
#include "scan/replace/deferred_release.hpp"

namespace fenwyrd {

// What replace_with_link came to when nothing failed: the duplicate is now a link of the
// original, or it stays as it was for a reason a run expects to meet.
struct [[nodiscard]] LinkReplacement {
  enum class Outcome {
    linked,
    changed_after_comparison,  // a name no longer leads to the file that was compared
    link_limit,                // the original takes no further link
  };
  Outcome outcome = Outcome::linked;
  // changed_after_comparison: the name that changed; link_limit: the original.
  std::filesystem::path path;
  std::string system_message;  // link_limit: the system's words for it
};

// "The file at this path is no longer the one that was compared", as the user reads it.
std::string changed_after_comparison_text(const std::filesystem::path& path);

// The temporary name of a link could not be removed and stays beside the duplicate; the text
// tells the failure that came first, if any, and the name left behind.
class TemporaryNameLeft : public std::runtime_error {
 public:
  TemporaryNameLeft(const std::string& failure, const FileSystemError& removal);
};

// Makes duplicate a hard link to the file original names (after following symbolic links).
// The path never goes missing: it holds the old file until an atomic rename puts the link in
// its place. Each name must still lead to the file of the given identity, or nothing is done.
// Unless linked, the duplicate stays as it was and no temporary name is left; so it does when
// the system refuses a step (thrown). With a release, the old content is freed on its threads
// rather than inside the rename. before_link hears each temporary name before it is made, so a
// journal can hold it ahead of the change.
LinkReplacement replace_with_link(const std::filesystem::path& original,
                                  const FileIdentity& original_identity,
                                  const std::filesystem::path& duplicate,
                                  const FileIdentity& duplicate_identity,
                                  const FileIdentity& duplicate_folder_identity,
                                  DeferredRelease* release = nullptr,
                                  const std::function<void(const std::filesystem::path&)>& before_link = {});

// The two halves of replace_with_link, so that the lines a journal wrote ahead of many links can
// reach the disk together before any of them is renamed. The first makes the link under a fresh
// temporary name in folder, the duplicate's folder opened by the caller; linked, temporary then
// holds the name, left there for the second half. Otherwise nothing is left.
LinkReplacement make_temporary_link(const OpenFolder& folder, const std::filesystem::path& original,
                                    const std::filesystem::path& duplicate,
                                    const FileIdentity& duplicate_identity,
                                    const FileIdentity& duplicate_folder_identity,
                                    const std::function<void(const std::filesystem::path&)>& before_link,
                                    std::filesystem::path& temporary);

// The second half: both names checked again, then the link renamed over the duplicate. On a
// change, or a failure (thrown), the temporary name is removed and the duplicate stays as it was.
LinkReplacement rename_temporary_link(const OpenFolder& folder, const std::filesystem::path& temporary,
                                      const std::filesystem::path& original,
                                      const FileIdentity& original_identity,
                                      const std::filesystem::path& duplicate,
                                      const FileIdentity& duplicate_identity, DeferredRelease* release);

// Removes a temporary name the second half will not rename, after failure (told with it when the
// name cannot be removed: TemporaryNameLeft).
void remove_temporary_link(const OpenFolder& folder, const std::filesystem::path& temporary,
                           const std::string& failure);

}  // namespace fenwyrd
