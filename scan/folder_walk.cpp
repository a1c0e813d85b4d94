#include <unordered_set>

#include "scan/file_categories.hpp"
#include "scan/path_text.hpp"
#include "scan/run_steps.hpp"

namespace fenwyrd {

namespace {

struct PendingFolder {
  std::filesystem::path path;
  bool leaving = false;  // marks the end of this folder's subtree
  FileIdentity identity;
};

bool matches(const std::filesystem::path::string_type& name, const std::vector<std::string>& extensions) {
#ifdef _WIN32
  return name_matches(path_display_text(std::filesystem::path(name)), extensions);
#else
  return name_matches(name, extensions);
#endif
}

}  // namespace

FileList collect_file_list(const std::filesystem::path& directory,
                           const std::vector<std::string>& extensions) {
  FileList filepaths;
  // The walk remembers the folders on the way down, so that a bind mount or junction that
  // leads back to an ancestor is not entered again and the walk ends.
  std::unordered_set<FileIdentity, FileIdentityHash> ancestors;
  // An explicit stack: a tree nested thousands of folders deep must not exhaust the call stack.
  std::vector<PendingFolder> pending{{directory, false, {}}};
  std::vector<std::filesystem::path> subfolders;
  std::vector<const std::filesystem::path::string_type*> matching;
  while (!pending.empty()) {
    PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    if (folder.leaving) {
      ancestors.erase(folder.identity);
      continue;
    }
    std::vector<FolderEntry> entries;
    FileIdentity identity;
    try {
      identity = read_status(folder.path).identity;
      if (ancestors.contains(identity)) continue;
      entries = list_folder(folder.path);
    } catch (const FileSystemError&) {
      continue;  // a folder that cannot be listed is left out whole
    }
    ancestors.insert(identity);
    pending.push_back({{}, true, identity});

    subfolders.clear();
    matching.clear();
    for (const auto& entry : entries) {
      bool is_folder = entry.kind == EntryKind::folder;
      // The listing tells the kind; only links (and entries of unknown kind) need a status.
      if (entry.kind == EntryKind::symbolic_link || entry.kind == EntryKind::unknown) {
        // Followed only to tell folders from files; a link to a folder is not entered.
        bool leads_to_folder = false;
        try {
          leads_to_folder = read_status(folder.path / entry.name).is_folder;
        } catch (const FileSystemError&) {
          // a broken link counts as a file
        }
        if (leads_to_folder) {
          if (entry.kind == EntryKind::unknown)
            is_folder = true;
          else
            continue;
        }
      }
      if (is_folder) {
        subfolders.push_back(folder.path / entry.name);
      } else if (matches(entry.name, extensions)) {
        matching.push_back(&entry.name);
      }
    }
    if (!matching.empty()) {
      filepaths.add_folder(normalise_path(folder.path), identity);
      for (const auto* name : matching) filepaths.add_file(*name);
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      pending.push_back({std::move(*it), false, {}});
  }
  return filepaths;
}

}  // namespace fenwyrd
