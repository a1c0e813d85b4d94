#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "scan/platform/file_system.hpp"
#include "scan/platform/temporary_name.hpp"
#include "scan/platform/volume_abilities.hpp"

namespace fenwyrd {

namespace {

// What the system's refusal of a second name means: the file system has no hard links. Any
// other failure (no right to write there, a full disk) tells nothing of the kind.
bool refuses_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

enum class KindKnown { takes_links, takes_none, unknown };

KindKnown links_of_kind(const std::filesystem::path& folder) {
#ifdef __linux__
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return KindKnown::unknown;
  using Type = decltype(statfs::f_type);
  // Local file systems that always take hard links: asking them would only write into the folder.
  constexpr std::array<Type, 11> TAKE_LINKS = {
      0xEF53,                         // ext2, ext3, ext4
      0x58465342,                     // XFS
      static_cast<Type>(0x9123683E),  // btrfs
      0x01021994,                     // tmpfs
      static_cast<Type>(0x858458F6),  // ramfs
      static_cast<Type>(0xF2F52010),  // F2FS
      0x2FC12FC1,                     // ZFS
      0x3153464A,                     // JFS
      0x52654973,                     // ReiserFS
      0x3434,                         // NILFS
      static_cast<Type>(0xCA451A4E),  // bcachefs
  };
  constexpr std::array<Type, 2> TAKE_NONE = {
      0x4D44,                         // FAT (msdos, vfat)
      static_cast<Type>(0x2011BAB0),  // exFAT, the kernel's own driver
  };
  if (std::find(TAKE_LINKS.begin(), TAKE_LINKS.end(), info.f_type) != TAKE_LINKS.end())
    return KindKnown::takes_links;
  if (std::find(TAKE_NONE.begin(), TAKE_NONE.end(), info.f_type) != TAKE_NONE.end())
    return KindKnown::takes_none;
#else
  (void)folder;
#endif
  return KindKnown::unknown;
}

// The folder's entry made under a fresh temporary name; -1 with errno when it cannot be.
int create_probe_file(int folder, std::string& name) {
  for (;;) {
    name = fresh_temporary_name().string();
    const int file =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file >= 0 || errno != EEXIST) return file;
  }
}

// A further name in folder for the file existing names, under a fresh temporary name: 0 when
// made, otherwise the system's refusal.
int link_probe(int from, const char* existing, int folder, int flags, std::string& name) {
  for (;;) {
    name = fresh_temporary_name().string();
    if (::linkat(from, existing, folder, name.c_str(), flags) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
}

}  // namespace

bool hard_links_allowed_by_probe(const std::filesystem::path& folder) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return true;
  // The names made and removed move the folder's times; they are given back where the system
  // lets the caller (the folder's owner, or root), so that a preview leaves them too.
  struct ProbedFolder {
    int descriptor;
    bool times_known = false;
    timespec times[2]{};
    ~ProbedFolder() {
      if (times_known) ::futimens(descriptor, times);
      ::close(descriptor);
    }
  } probed{directory};
  struct stat before {};
  if (::fstat(directory, &before) == 0) {
    probed.times_known = true;
    probed.times[0] = before.st_atim;
    probed.times[1] = before.st_mtim;
  }
  bool allowed = true;
  std::string linked;
#ifdef __linux__
  // An unnamed file leaves nothing behind if the process dies before the end; its first name is
  // already the link asked about.
  const int unnamed = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(unnamed);
    const int refusal = link_probe(AT_FDCWD, descriptor.c_str(), directory, AT_SYMLINK_FOLLOW, linked);
    // Without /proc nothing was asked of the file system: the named probe below asks it.
    if (refusal != ENOENT) {
      allowed = !refuses_links(refusal);
      if (refusal == 0) ::unlinkat(directory, linked.c_str(), 0);
      ::close(unnamed);
      return allowed;
    }
    ::close(unnamed);
  }
#endif
  std::string made;
  const int file = create_probe_file(directory, made);
  if (file >= 0) {
    ::close(file);
    const int refusal = link_probe(directory, made.c_str(), directory, 0, linked);
    allowed = !refuses_links(refusal);
    if (refusal == 0) ::unlinkat(directory, linked.c_str(), 0);
    ::unlinkat(directory, made.c_str(), 0);
  }
  return allowed;
}

VolumeAbilities volume_abilities(const std::filesystem::path& folder) {
  VolumeAbilities abilities;
  struct statvfs mount {};
  if (::statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) {
    // Nothing can be written there to ask; the run changes nothing there either way.
    abilities.read_only = true;
    return abilities;
  }
  switch (links_of_kind(folder)) {
    case KindKnown::takes_links:
      break;
    case KindKnown::takes_none:
      abilities.hard_links = false;
      break;
    case KindKnown::unknown:
      abilities.hard_links = hard_links_allowed_by_probe(folder);
      break;
  }
  abilities.block_sharing = can_share_blocks(folder);
  return abilities;
}

FolderPlace folder_place(const std::filesystem::path& folder) {
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_MNT_ID, &info) == 0) {
    const auto device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    // Kernels before 5.8 do not tell the mount: the device stands for it there.
    const std::uint64_t mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : device;
    return {device, static_cast<std::uint64_t>(info.stx_ino), mount};
  }
  if (errno != ENOSYS) throw FileSystemError(std::generic_category().message(errno), folder);
#endif
  const FileIdentity identity = read_status(folder).identity;
  return {identity.device, identity.file_id, identity.device};
}

}  // namespace fenwyrd
