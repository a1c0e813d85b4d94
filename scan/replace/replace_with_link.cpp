#include "scan/replace/replace_with_link.hpp"

#include <optional>
#include <string>

#include "base/path_text.hpp"

namespace fenwyrd {

std::string changed_after_comparison_text(const std::filesystem::path& path) {
  return "檔案在比對後已被修改: " + path_display_text(path);
}

TemporaryNameLeft::TemporaryNameLeft(const std::string& failure, const FileSystemError& removal)
    : std::runtime_error((failure.empty() ? "" : failure + "；") +
                         "暫存名稱已留下，無法移除: " + removal.what()) {}

namespace {

LinkReplacement changed(const std::filesystem::path& path) {
  return {LinkReplacement::Outcome::changed_after_comparison, path, {}};
}

}  // namespace

void remove_temporary_link(const OpenFolder& folder, const std::filesystem::path& temporary,
                           const std::string& failure) {
  // A temporary name that cannot be removed is told with the failure it follows, so the user
  // learns both what went wrong and which name was left behind.
  try {
    folder.remove_name(temporary);
  } catch (const FileSystemError& error) {
    throw TemporaryNameLeft(failure, error);
  }
}

LinkReplacement make_temporary_link(const OpenFolder& folder, const std::filesystem::path& original,
                                    const std::filesystem::path& duplicate,
                                    const FileIdentity& duplicate_identity,
                                    const FileIdentity& duplicate_folder_identity,
                                    const std::function<void(const std::filesystem::path&)>& before_link,
                                    std::filesystem::path& temporary) {
  temporary.clear();
  // A folder swapped since the walk could hold another name of the same file outside the tree.
  if (folder.identity() != duplicate_folder_identity) return changed(duplicate);
  if (folder.entry_status(duplicate.filename(), true).identity != duplicate_identity)
    return changed(duplicate);

  // The link is made under a fresh name beside the duplicate and renamed over it, so that the
  // path always holds either the old file or the new link. The link call itself creates the
  // name, so an existing entry is never overwritten: on a clash, draw another name.
  std::filesystem::path name = fresh_temporary_name();
  try {
    for (;;) {
      if (before_link) before_link(name);
      const LinkAttempt attempt = folder.create_hard_link(original, name);
      if (attempt.outcome == LinkCreation::created) break;
      if (attempt.outcome == LinkCreation::link_limit)
        return {LinkReplacement::Outcome::link_limit, original, attempt.system_message};
      name = fresh_temporary_name();
    }
  } catch (const FileSystemError& error) {
    // The user knows the duplicate, not the name the link was to be made under.
    throw FileSystemError(error.system_message(), duplicate);
  }
  temporary = std::move(name);
  return {};
}

LinkReplacement rename_temporary_link(const OpenFolder& folder, const std::filesystem::path& temporary,
                                      const std::filesystem::path& original,
                                      const FileIdentity& original_identity,
                                      const std::filesystem::path& duplicate,
                                      const FileIdentity& duplicate_identity, DeferredRelease* release) {
  const std::filesystem::path name = duplicate.filename();
  std::optional<std::filesystem::path> changed_name;
  try {
    // Time may have passed since the link was made (the journal's flush): the duplicate's name
    // is asked again, and the kept name may have been swapped since it was checked; the new
    // link tells.
    if (folder.entry_status(name, true).identity != duplicate_identity)
      changed_name = duplicate;
    else if (folder.entry_status(temporary, false).identity != original_identity)
      changed_name = original;
    else {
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
    remove_temporary_link(folder, temporary, error.what());
    throw;
  }
  if (changed_name) {
    remove_temporary_link(folder, temporary, changed_after_comparison_text(*changed_name));
    return changed(*changed_name);
  }
  // A rename between two links of one file does nothing and leaves the temporary name.
  if (duplicate_identity == original_identity) remove_temporary_link(folder, temporary, "");
  return {};
}

LinkReplacement replace_with_link(const std::filesystem::path& original,
                                  const FileIdentity& original_identity,
                                  const std::filesystem::path& duplicate,
                                  const FileIdentity& duplicate_identity,
                                  const FileIdentity& duplicate_folder_identity, DeferredRelease* release,
                                  const std::function<void(const std::filesystem::path&)>& before_link) {
  const OpenFolder folder(duplicate.parent_path());
  std::filesystem::path temporary;
  const LinkReplacement made = make_temporary_link(folder, original, duplicate, duplicate_identity,
                                                   duplicate_folder_identity, before_link, temporary);
  if (temporary.empty()) return made;
  return rename_temporary_link(folder, temporary, original, original_identity, duplicate, duplicate_identity,
                               release);
}

}  // namespace fenwyrd
