#pragma once

// What a volume allows, found out before anything of it is read, so that a run that cannot
// replace anything there does not read every candidate first to learn it.

#include <cstdint>
#include <filesystem>

namespace fenwyrd {

struct VolumeAbilities {
  bool hard_links = true;      // true as well where it could not be told: the run tries, as before
  bool read_only = false;      // mounted read-only
  bool block_sharing = false;  // files may share data blocks while each stays its own file
};

// The abilities of the volume that holds the folder. Where the file system's kind does not tell
// whether it takes hard links, a file of the temporary form is made in the folder, linked and
// removed again at once (on Linux unnamed until the link, so that a process killed meanwhile
// leaves nothing in most cases). Never throws: what cannot be told counts as allowed.
VolumeAbilities volume_abilities(const std::filesystem::path& folder);

// The probe itself, whatever the kind: true unless the system refused the second name of a
// file it had just made there. Nothing is left in the folder.
bool hard_links_allowed_by_probe(const std::filesystem::path& folder);

// The mount a folder lies on, telling apart even two mounts of one device (a read-only bind
// mount); the device elsewhere. Follows symbolic links; throws FileSystemError.
struct FolderPlace {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t mount = 0;
};
FolderPlace folder_place(const std::filesystem::path& folder);

}  // namespace fenwyrd
