#include "scan/replace/replace_with_link.hpp"

#include <string>

#include "base/path_text.hpp"

namespace fenwyrd {

std::string changed_after_comparison_text(const std::filesystem::path& path) {
  return "檔案在比對後已被修改: " + path_display_text(path);
}

TemporaryNameLeft::TemporaryNameLeft(const std::string& failure, const FileSystemError& removal)
    : std::runtime_error((failure.empty() ? "" : failure + "；") +
                         "暫存名稱已留下，無法移除: " + removal.what()) {}

LinkReplacement replace_with_link(const std::filesystem::path& original,
                                  const FileIdentity& original_identity,
                                  const std::filesystem::path& duplicate,
                                  const FileIdentity& duplicate_identity,
                                  const FileIdentity& duplicate_folder_identity, DeferredRelease* release,
                                  const std::function<void(const std::filesystem::path&)>& before_link) {
  const auto changed = [](const std::filesystem::path& path) {
    return LinkReplacement{LinkReplacement::Outcome::changed_after_comparison, path, {}};
  };
  const OpenFolder folder(duplicate.parent_path());
  // A folder swapped since the walk could hold another name of the same file outside the tree.
  if (folder.identity() != duplicate_folder_identity) return changed(duplicate);
  const std::filesystem::path name = duplicate.filename();
  if (folder.entry_status(name, true).identity != duplicate_identity) return changed(duplicate);

  // The link is made under a fresh name beside the duplicate and renamed over it, so that the
  // path always holds either the old file or the new link. The link call itself creates the
  // name, so an existing entry is never overwritten: on a clash, draw another name.
  std::filesystem::path temporary = fresh_temporary_name();
  try {
    for (;;) {
      if (before_link) before_link(temporary);
      const LinkAttempt attempt = folder.create_hard_link(original, temporary);
      if (attempt.outcome == LinkCreation::created) break;
      if (attempt.outcome == LinkCreation::link_limit)
        return {LinkReplacement::Outcome::link_limit, original, attempt.system_message};
      temporary = fresh_temporary_name();
    }
  } catch (const FileSystemError& error) {
    // The user knows the duplicate, not the name the link was to be made under.
    throw FileSystemError(error.system_message(), duplicate);
  }
  // A temporary name that cannot be removed is told with the failure it follows, so the user
  // learns both what went wrong and which name was left behind.
  const auto remove_temporary = [&](const std::string& failure) {
    try {
      folder.remove_name(temporary);
    } catch (const FileSystemError& error) {
      throw TemporaryNameLeft(failure, error);
    }
  };
  bool kept_name_swapped = false;
  try {
    // The kept name may have been swapped since it was checked; the new link tells.
    kept_name_swapped = folder.entry_status(temporary, false).identity != original_identity;
    if (!kept_name_swapped) {
      const std::intptr_t held = release != nullptr ? release->hold(duplicate) : -1;
      try {
        folder.rename_over(temporary, name);
      } catch (...) {
        if (release != nullptr) release->release(held);
        throw;
      }
      if (release != nullptr) release->release(held);
    }
  } catch (const std::exception& error) {
    remove_temporary(error.what());
    throw;
  }
  if (kept_name_swapped) {
    remove_temporary(changed_after_comparison_text(original));
    return changed(original);
  }
  // A rename between two links of one file does nothing and leaves the temporary name.
  if (duplicate_identity == original_identity) remove_temporary("");
  return {};
}

}  // namespace fenwyrd
