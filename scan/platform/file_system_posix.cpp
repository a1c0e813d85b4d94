/*
 * Carries out the engine's file operations with POSIX calls; what only Linux offers sits behind
 * #ifdef, with a neutral answer elsewhere. A failed call's errno mostly becomes a FileSystemError
 * through throw_errno, while questions that are mere hints answer false or the largest value
 * instead. Statuses taken by path, by folder entry or from an open descriptor all come from
 * status_from, so they can be compared field by field. Folder listing, InputFile, PositionedFile
 * and the block-sharing code open through open_for_reading, which consults the process-wide count
 * that AccessTimesKept raises and lowers. Sharing rests on two Linux ioctls, one deduplicating a
 * range and one mapping extents.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "base/path_text.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// Takes the error as a value, so a caller that must clean up first can save errno before close or
// another call overwrites it.
[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw FileSystemError(std::generic_category().message(error), path);
}

// Runs that must leave access times alone, counted across threads.
std::atomic<int> access_time_keepers{0};

// Opens for reading; while access times are kept, without touching them where that is allowed.
int open_for_reading(const std::filesystem::path& path, int flags) {
#ifdef O_NOATIME
  // Relaxed order is enough: the count guards no other data, it only picks the flags of this one
  // open.
  if (access_time_keepers.load(std::memory_order_relaxed) > 0) {
    // EPERM alone falls through to the plain open below, where reading may move the access time.
    // Any other failure returns at once with errno still set for the caller.
    const int descriptor = ::open(path.c_str(), flags | O_NOATIME);
    // Only the owner (or a process that may act as any owner) may ask it.
    if (descriptor >= 0 || errno != EPERM) return descriptor;
  }
#endif
  return ::open(path.c_str(), flags);
}

// A name of one entry in a folder: not empty, not "." or "..", no root.
bool is_plain_name(const std::filesystem::path& component) {
  // open_below relies on this to take exactly one step down for each component; a name holding a
  // slash would let one openat cross several folders, and O_NOFOLLOW guards only the last of them.
  return !component.empty() && component != "." && component != ".." && !component.has_root_path() &&
         component.native().find('/') == std::string::npos;
}

// Nanoseconds since the epoch; a time past what 64 bits of them hold (after 2262) is held at the
// limit rather than overflowing.
std::int64_t nanoseconds_clamped(const timespec& time) {
  // 9223372035 seconds, one less than the quotient, so that adding up to 999999999 nanoseconds to
  // the product still fits in 64 bits.
  constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (time.tv_sec > LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (time.tv_sec < -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStatus status_from(const struct stat& info) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(info.st_size);
  // tv_nsec counts forward from tv_sec, which gives the rounding down FileStatus promises: 1.5
  // seconds before the epoch is -2 and 500000000, and modified_whole_seconds makes -1 of it.
  status.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  status.modified_nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  status.accessed_ns = nanoseconds_clamped(info.st_atim);
  // Wraps rather than overflows: the stamp is only compared.
  status.changed_stamp = static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u +
                         static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  status.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  // User id in the upper half, group id in the lower: user 1000 with group 100 gives
  // 4294967296100. others_may_write shifts by 32 to get the user back, so the two must change
  // together.
  status.owner = (static_cast<std::uint64_t>(info.st_uid) << 32) | static_cast<std::uint32_t>(info.st_gid);
  status.permissions = static_cast<std::uint16_t>(info.st_mode & 07777);
  status.access_known = true;
  // Held at the 32-bit maximum, since a plain cast of a larger count would wrap to a small one.
  status.link_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(info.st_nlink, std::numeric_limits<std::uint32_t>::max()));
  status.is_folder = S_ISDIR(info.st_mode);
  status.is_symbolic_link = S_ISLNK(info.st_mode);
  // Whatever is neither folder, link nor regular file.
  status.is_special = !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode);
  return status;
}

// Pages of the file in the memory cache, asked without mapping it (Linux 6.5 and later).
bool cached_pages(int descriptor, std::size_t& pages) {
#if defined(__linux__)
  // Called by number, so it also builds against C library headers that do not name the call.
  constexpr long CACHESTAT = 451;  // the same number on every architecture
  struct {
    std::uint64_t offset, length;  // length 0: to the end of the file
  } range{0, 0};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  // A kernel without the call, or a sandbox that forbids it, ends here with pages untouched, and
  // fully_cached goes on to its mapping instead.
  if (::syscall(CACHESTAT, descriptor, &range, &counts, 0) != 0) return false;
  pages = static_cast<std::size_t>(counts.cache);
  return true;
#else
  (void)descriptor;
  (void)pages;
  return false;
#endif
}

}  // namespace

FileSystemError::FileSystemError(const std::string& system_message, const std::filesystem::path& path)
    : std::runtime_error(system_message + ": " + path_display_text(path)), system_message_(system_message) {}

FileStatus read_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno(errno, path);
  return status_from(info);
}

// lstat describes the link itself, so is_symbolic_link can be true here. Through read_status it
// stays false, and a link whose target is missing fails.
FileStatus read_own_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw_errno(errno, path);
  return status_from(info);
}

// A count rather than a flag, so keepers may overlap: with two alive, the end of one leaves 1 and
// access times are still kept. Descriptors already open keep the flags they were opened with.
AccessTimesKept::AccessTimesKept() { ++access_time_keepers; }

AccessTimesKept::~AccessTimesKept() { --access_time_keepers; }

// The view borrows from name and must not outlive it; passing a temporary leaves it dangling after
// the full expression.
std::string_view name_text(const std::string& name) { return name; }

bool names_compare_without_case() { return false; }

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  const int descriptor = open_for_reading(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, folder);
  // On success the listing owns the descriptor and closedir closes it. Only when fdopendir fails
  // is it still ours to close.
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    const int error = errno;
    ::close(descriptor);
    throw_errno(error, folder);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because the fstatat below may have left a value behind.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(listing);
      // A failure part-way drops the entries gathered so far, so a cut listing is not mistaken for
      // a whole one.
      if (error != 0) throw_errno(error, folder);
      return entries;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type out of the listing; ask without following links.
    if (type == DT_UNKNOWN) {
      // When this fails too, for instance because the entry has just vanished, the type stays
      // DT_UNKNOWN and the entry is reported as unknown rather than failing the whole listing.
      struct stat info {};
      if (::fstatat(::dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    // Pipes, sockets and devices come out as file here. A caller that must not open them has to
    // look at is_special in the entry's status.
    const EntryKind kind = type == DT_DIR       ? EntryKind::folder
                           : type == DT_LNK     ? EntryKind::symbolic_link
                           : type == DT_UNKNOWN ? EntryKind::unknown
                                                : EntryKind::file;
    entries.push_back({name, kind});
  }
}

// An empty path, as parent_path() gives for a bare file name, stands for the current folder; open
// would refuse the empty string. A throw from here leaves no descriptor behind, since it happens
// only when none was opened.
OpenFolder::OpenFolder(const std::filesystem::path& folder)
    : path_(folder.empty() ? "." : folder), handle_(-1) {
  // Following a link here is harmless: each entry is checked through this descriptor before use.
  const int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path_);
  handle_ = descriptor;
}

// Takes over the descriptor: the destructor closes it, so the caller must not.
OpenFolder::OpenFolder(const std::filesystem::path& path, std::intptr_t handle,
                       std::vector<std::intptr_t> held)
    : path_(path), handle_(handle), held_(std::move(held)) {}

// held_ needs no closing here, since open_below hands over an empty list on POSIX.
OpenFolder::~OpenFolder() { ::close(static_cast<int>(handle_)); }

// Asked of the descriptor, so it stays the identity of the folder that was opened even if its path
// names another by now. Comparing it with an earlier identity shows whether the folder was swapped
// before the open.
FileIdentity OpenFolder::identity() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) throw_errno(errno, path_);
  return status_from(info).identity;
}

// The lookup starts at the descriptor; path_ only words the error. name must be relative, since
// the system ignores the descriptor for an absolute path. The same holds for the other methods
// that take an entry's name.
FileStatus OpenFolder::entry_status(const std::filesystem::path& name, bool follow_links) const {
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    throw_errno(errno, path_ / name);
  return status_from(info);
}

// The two paths have different starting points: existing is resolved from the current directory,
// name from the open folder.
LinkAttempt OpenFolder::create_hard_link(const std::filesystem::path& existing,
                                         const std::filesystem::path& name) const {
  // link() does not follow a symbolic link on Linux; the new name must reach the target.
  if (::linkat(AT_FDCWD, existing.c_str(), static_cast<int>(handle_), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return {LinkCreation::created, {}};
  // linkat checks for the name and creates it in one step, so this outcome is reliable even when
  // another process makes the same name at that moment.
  if (errno == EEXIST) return {LinkCreation::name_exists, {}};
  if (errno == EMLINK) return {LinkCreation::link_limit, std::generic_category().message(errno)};
  throw_errno(errno, path_ / name);
}

// When both names are already links to the same file, POSIX has rename succeed without doing
// anything, so from is still there afterwards and remains for the caller to remove.
void OpenFolder::rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const {
  const int folder = static_cast<int>(handle_);
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) throw_errno(errno, path_ / to);
}

// With flags 0 a folder is refused rather than removed, and a symbolic link is removed itself, not
// its target.
void OpenFolder::remove_name(const std::filesystem::path& name) const {
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0 && errno != ENOENT)
    throw_errno(errno, path_ / name);
}

// Walks down holding one descriptor at a time. For "a/b" it opens a from this folder, opens b from
// a, closes a and returns b. A ".." anywhere gives nullptr, and so does a trailing slash, because
// iterating "a/" ends with an empty component.
std::unique_ptr<OpenFolder> OpenFolder::open_below(const std::filesystem::path& relative) const {
  std::filesystem::path reached = path_;
  int current = -1;  // the last folder opened on the way; -1 while still at this one
  const auto close_current = [&] {
    if (current >= 0) ::close(current);
  };
  for (const auto& component : relative) {
    if (!is_plain_name(component)) {
      close_current();
      return nullptr;
    }
    const int from = current >= 0 ? current : static_cast<int>(handle_);
    reached /= component;
    // O_NOFOLLOW covers only the last component of a path, which is why the components are opened
    // singly instead of in one call.
    const int next = ::openat(from, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved because the fstatat below sets errno anew, while the error to report is the one from
      // openat.
      const int error = errno;
      // Which of the two a link gives differs between systems; the entry itself tells.
      struct stat info {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(from, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode);
      close_current();
      if (link) return nullptr;
      throw_errno(error, reached);
    }
    // The folder just opened no longer depends on its parent's descriptor, so the parent can go
    // before the next step.
    close_current();
    current = next;
  }
  // Reached with -1 only when relative has no components. The result needs a descriptor of its
  // own: sharing handle_ would have both objects close the same one.
  if (current < 0) current = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) throw_errno(errno, reached);
  return std::unique_ptr<OpenFolder>(new OpenFolder(reached, current, {}));
}

std::unique_ptr<InputFile> OpenFolder::open_entry(const std::filesystem::path& name) const {
  // A symbolic link makes this fail with ELOOP, which is thrown like any other error; unlike
  // create_file, no outcome here is reported as nullptr.
  const int descriptor = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path_ / name);
  return std::unique_ptr<InputFile>(new InputFile(path_ / name, descriptor));
}

std::unique_ptr<OutputFile> OpenFolder::create_file(const std::filesystem::path& name) const {
  // O_CREAT with O_EXCL makes the check for the name and its creation one step, so of two
  // processes creating the same name only one gets the file.
  const int descriptor = ::openat(static_cast<int>(handle_), name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) return nullptr;
    throw_errno(errno, path_ / name);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(path_ / name, descriptor));
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
  const int descriptor = open_for_reading(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

// May return fewer bytes than asked before the end, so callers loop until 0, as file_digest does.
// A size of 0 returns 0 as well, which such a loop would take for the end of the file.
std::size_t InputFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_errno(errno, path_);
  }
}

FileStatus InputFile::status() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) throw_errno(errno, path_);
  return status_from(info);
}

PositionedFile::PositionedFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
  const int descriptor = open_for_reading(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
}

PositionedFile::~PositionedFile() { ::close(static_cast<int>(handle_)); }

// Unlike InputFile::read this goes on until the buffer is full or the file ends. Reading 100 bytes
// at offset 950 of a 1000-byte file gets 50, then 0 at offset 1000, and returns 50. pread leaves
// the descriptor's own position alone, so reads at different offsets do not disturb one another.
std::size_t PositionedFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pread(static_cast<int>(handle_), static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, path_);
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

bool PositionedFile::fully_cached(std::uint64_t size) {
  const int descriptor = static_cast<int>(handle_);
  // A mapping of length 0 is refused, and with 0 pages the comparison at the end would hold
  // trivially.
  if (size == 0) return false;
  const auto length = static_cast<std::size_t>(size);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded up, since the last page may be partly filled: 10000 bytes with pages of 4096 take 3.
  const std::size_t pages = (length + page - 1) / page;
  // Stays 0 when mincore fails, which then answers false. The answer needs nine tenths of the
  // pages: 90 of 100 will do, but below 10 pages every one must be resident, as 8 of 9 gives 80
  // against 81.
  std::size_t resident_pages = 0;
  if (!cached_pages(descriptor, resident_pages)) {
    // Mapping reads nothing; mincore then tells which pages are resident. Slower: every munmap
    // stops the other threads for a moment.
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED) return false;
    std::vector<unsigned char> resident(pages);
    if (::mincore(mapping, length, resident.data()) == 0)
      for (const unsigned char flags : resident) resident_pages += flags & 1;
    ::munmap(mapping, length);
  }
  // The cache keeps dropping a page here and there; a few reads of those are no seek storm.
  return resident_pages * 10 >= pages * 9;
}

FileStatus PositionedFile::status() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) throw_errno(errno, path_);
  return status_from(info);
}

void PositionedFile::will_need(std::uint64_t offset, std::uint64_t length) {
#if defined(POSIX_FADV_WILLNEED)
  ::posix_fadvise(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_WILLNEED);
#else
  (void)offset;
  (void)length;
#endif
}

// The thread starts from a copy of the table as it is now, so descriptors already open keep their
// numbers in both. From then on each table closes its own: a file closed in one stays open through
// the other.
void keep_own_open_files() {
  // ThreadSanitizer knows descriptors by number for the whole process: two threads' own
  // descriptor 7 would look like one, raced for.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  // Refused under some sandboxes: the files are then opened in the shared table as before.
  (void)::unshare(CLONE_FILES);
#endif
}

// Reads the kernel's own flag from sysfs. File systems without a block device of their own, such
// as tmpfs, have no entry there, so both attempts fail to open and the answer is false.
bool incurs_seek_penalty(const std::filesystem::path& file) {
#ifdef __linux__
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  // The block device holding the file system, or its parent disk when that is a partition.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  // A whole disk has the queue folder itself. A partition has none, but its entry is a link into
  // the folder of its disk, so ".." from there reaches the disk's queue.
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    std::ifstream flag(device + queue);
    int rotational = 0;
    if (flag >> rotational) return rotational == 1;
  }
#else
  (void)file;
#endif
  return false;
}

std::uint64_t hard_link_limit(const std::filesystem::path& file) {
  constexpr auto UNKNOWN = std::numeric_limits<std::uint64_t>::max();
#ifdef __linux__
  // The C library answers 127 for every file system it does not know (tmpfs, btrfs, ...), which
  // would foresee refusals that never come: only its answer for the ext family is taken.
  constexpr decltype(statfs::f_type) EXT_FAMILY = 0xEF53, BTRFS = 0x9123683E;
  struct statfs info {};
  if (::statfs(file.c_str(), &info) != 0) return UNKNOWN;
  // Given directly because pathconf would answer 127 for btrfs.
  if (info.f_type == BTRFS) return 65535;
  // For the rest no refusal is foreseen; it shows only when create_hard_link reports link_limit.
  if (info.f_type != EXT_FAMILY) return UNKNOWN;
#endif
  // -1 means either an error or no fixed limit; both become UNKNOWN.
  const long limit = ::pathconf(file.c_str(), _PC_LINK_MAX);
  return limit > 0 ? static_cast<std::uint64_t>(limit) : UNKNOWN;
}

bool frees_content_slowly(const std::filesystem::path& path) {
#ifdef __linux__
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  // A line of mountinfo: id, parent, major:minor, root, mount point, options, optional fields,
  // "-", type, source, the file system's own options.
  std::ifstream mounts("/proc/self/mountinfo");
  // One device may be mounted in several places, each with a line of its own; a single matching
  // line with the option is enough.
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
    // Goes through all remaining fields, because discard is among the file system's own options at
    // the end of the line, after a varying number of optional fields.
    for (std::string field; fields >> field;) {
      std::istringstream options(field);
      // Options are compared whole, so "discard=async" and "nodiscard" do not count.
      for (std::string option; std::getline(options, option, ',');)
        if (option == "discard" || option == "discard=sync") return true;
    }
  }
#else
  (void)path;
#endif
  return false;
}

// The system frees a file's blocks only when its last name and its last descriptor are gone, so
// this descriptor puts that off until close_held. O_NONBLOCK keeps the open of a pipe from waiting
// for a writer, and O_NOFOLLOW refuses a symbolic link. A failure is returned as -1, which
// close_held accepts.
std::intptr_t hold_open(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

void close_held(std::intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool can_hold_open() { return true; }

// Status and metadata are filled from one stat, so they cannot describe two different moments. The
// times are clamped as in FileStatus, in the form OutputFile::set_metadata takes back.
FileStatus read_status(const std::filesystem::path& path, FileMetadata& metadata) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno(errno, path);
  metadata.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  metadata.owner = static_cast<std::uint32_t>(info.st_uid);
  metadata.group = static_cast<std::uint32_t>(info.st_gid);
  metadata.accessed_ns = nanoseconds_clamped(info.st_atim);
  metadata.modified_ns = nanoseconds_clamped(info.st_mtim);
  return status_from(info);
}

namespace {

// A descriptor closed on every path.
class Descriptor {
 public:
  // Takes over the result of an open, a failed -1 included, so the caller can test is_open() while
  // errno is still that of the open.
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }

 private:
  int descriptor_;
};

#ifdef __linux__
constexpr decltype(statfs::f_type) BTRFS_MAGIC = 0x9123683E, XFS_MAGIC = 0x58465342;

// btrfs shares at most 16 MiB a call.
constexpr std::uint64_t SHARING_PIECE = 16 * 1024 * 1024;

// What the kernel answers when a file system, or this pair of files, cannot share blocks.
bool means_unsupported(int error) {
  // Applied both to the errno of the ioctl and to the negated status of the destination. EXDEV
  // stands for files on different file systems, ENOTTY for a file system that does not know the
  // request.
  return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EXDEV || error == ENOSYS;
}

// A request can fail on two levels: the call as a whole, in error, or for the one destination, in
// status, where a negative value is a negated errno and FILE_DEDUPE_RANGE_DIFFERS means unequal
// bytes.
struct DedupeAnswer {
  int error = 0;  // of the call itself
  std::int32_t status = 0;
  std::uint64_t bytes_deduped = 0;
};

// The kernel's structure ends in an array of destinations, so the buffer holds the header and one
// entry right behind it. It starts zeroed because the reserved fields must be 0. Source and
// destination use the same offset, as whole files are matched byte for byte.
DedupeAnswer dedupe_range(int source, std::uint64_t offset, std::uint64_t length, int destination) {
  alignas(
      file_dedupe_range) unsigned char request[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)]{};
  auto* range = reinterpret_cast<file_dedupe_range*>(request);
  range->src_offset = offset;
  range->src_length = length;
  range->dest_count = 1;
  auto* info = reinterpret_cast<file_dedupe_range_info*>(request + sizeof(file_dedupe_range));
  info->dest_fd = destination;
  info->dest_offset = offset;
  // The kernel writes its answer into the same buffer, so info is meaningful only after a call
  // that succeeded. bytes_deduped may be less than length, and share_blocks goes on from there.
  if (::ioctl(source, FIDEDUPERANGE, range) != 0) return {errno, 0, 0};
  return {0, info->status, info->bytes_deduped};
}

// The file's extents in logical order, cut at its size.
std::vector<MappedExtent> extents_of(const std::filesystem::path& path, std::uint64_t& size) {
  // size is set from this same descriptor, so the length the extents are cut at belongs to the
  // file that is mapped, even if the path is replaced meanwhile.
  const Descriptor file(open_for_reading(path, O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) throw_errno(errno, path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw_errno(errno, path);
  size = static_cast<std::uint64_t>(info.st_size);
  constexpr std::uint32_t BATCH = 256;
  // With any of these flags the physical address is missing, not final, or not that of the plain
  // bytes alone, as with compressed or inline content. Comparing such addresses would report
  // sharing that is not there.
  constexpr std::uint32_t NOT_PLACED =
      FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
      FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_UNWRITTEN;
  std::vector<unsigned char> buffer(sizeof(fiemap) + BATCH * sizeof(fiemap_extent));
  std::vector<MappedExtent> extents;
  std::uint64_t start = 0;
  while (start < size) {
    // The buffer is used for every batch and still holds the previous answer, while the request's
    // other fields must be 0.
    std::fill(buffer.begin(), buffer.end(), 0);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = start;
    map->fm_length = size - start;
    map->fm_extent_count = BATCH;
    // Content still in memory is mapped where it will be written, which a copy-on-write file
    // system decides only then.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    if (::ioctl(file.get(), FS_IOC_FIEMAP, map) != 0) throw_errno(errno, path);
    // No extents in the rest of the range means it is all a hole.
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      const std::uint64_t logical = extent.fe_logical;
      const std::uint64_t after = logical + extent.fe_length;
      const std::uint64_t end = std::min(after, size);
      // Moves on by the uncut end, so the next batch starts behind the last extent. For a file of
      // 10000 bytes in an extent of 12288, the entry gets length 10000 and start becomes 12288,
      // which ends the loop.
      start = std::max(start, after);
      // Drops extents wholly past the end of the file, such as space allocated ahead.
      if (logical >= end) continue;
      extents.push_back({logical, extent.fe_physical, end - logical, (extent.fe_flags & NOT_PLACED) == 0,
                         (extent.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0});
    }
    if (last) break;
  }
  return extents;
}
#endif

}  // namespace

bool can_share_blocks(const std::filesystem::path& file) {
#ifdef __linux__
  struct statfs volume {};
  if (::statfs(file.c_str(), &volume) != 0) return false;
  if (volume.f_type == BTRFS_MAGIC) return true;
  if (volume.f_type != XFS_MAGIC) return false;
  // XFS made without reflink refuses any sharing before it looks at the range; with it, it
  // refuses this overlapping one of a file with itself. Neither changes anything.
  const Descriptor probe(open_for_reading(file, O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // An empty file has no byte to probe with and answers false.
  if (!probe.is_open() || ::fstat(probe.get(), &info) != 0 || info.st_size == 0) return false;
  const auto answer = dedupe_range(probe.get(), 0, 1, probe.get());
  // The refusal may come from the call or from the destination's status, which holds it negated.
  // Any refusal other than EOPNOTSUPP, such as the one for the overlap, shows that sharing itself
  // is supported.
  const int refusal = answer.error != 0 ? answer.error : -answer.status;
  return refusal != EOPNOTSUPP;
#else
  (void)file;
  return false;
#endif
}

// Failures come back as outcomes, not as exceptions from this function's own checks. The pair's
// digest is not used here, since the kernel compares the bytes itself.
BlockSharingAttempt share_blocks(const BlockSharingPair& pair) {
#ifdef __linux__
  // Builds the exception only for its text, so the message reads the same as one that was thrown.
  const auto failed = [](int error, const std::filesystem::path& path) {
    return BlockSharingAttempt{BlockSharing::failed, 0,
                               FileSystemError(std::generic_category().message(error), path).what()};
  };
  const Descriptor kept(open_for_reading(pair.kept, O_RDONLY | O_CLOEXEC));
  if (!kept.is_open()) return failed(errno, pair.kept);
  // The kernel lets the duplicate's owner, anyone who may write to it, and an administrator share
  // its blocks through a descriptor opened for reading, so that nothing of it changes on opening.
  const Descriptor duplicate(open_for_reading(pair.duplicate, O_RDONLY | O_CLOEXEC));
  if (!duplicate.is_open()) return failed(errno, pair.duplicate);
  struct stat kept_info {
  }, duplicate_info{};
  if (::fstat(kept.get(), &kept_info) != 0) return failed(errno, pair.kept);
  if (::fstat(duplicate.get(), &duplicate_info) != 0) return failed(errno, pair.duplicate);
  const FileStatus kept_now = status_from(kept_info), duplicate_now = status_from(duplicate_info);
  // Catches a file replaced or resized since the comparison. Both sizes are held against the kept
  // file's, because the loop below covers exactly that many bytes. Times are not checked: changed
  // bytes are found by the kernel.
  if (kept_now.identity != pair.kept_status.identity || kept_now.size != pair.kept_status.size ||
      duplicate_now.identity != pair.duplicate_status.identity || duplicate_now.size != pair.kept_status.size)
    return {BlockSharing::differs, 0, {}};
  BlockSharingAttempt attempt{BlockSharing::shared, 0, {}};
  const std::uint64_t size = pair.kept_status.size;
  // bytes_shared is both the total and the next offset, so a call that shares less than asked
  // simply continues. A file of 40 MiB goes in pieces of 16, 16 and 8 MiB. With size 0 the loop is
  // skipped and the outcome is shared with 0 bytes.
  while (attempt.bytes_shared < size) {
    const std::uint64_t offset = attempt.bytes_shared;
    const auto answer =
        dedupe_range(kept.get(), offset, std::min(SHARING_PIECE, size - offset), duplicate.get());
    const int refusal = answer.error != 0 ? answer.error : answer.status < 0 ? -answer.status : 0;
    if (refusal != 0) {
      // Pieces shared before this one stay shared; bytes_shared carries their total in the early
      // returns of this loop.
      if (means_unsupported(refusal)) return {BlockSharing::unsupported, attempt.bytes_shared, {}};
      return {BlockSharing::failed, attempt.bytes_shared, failed(refusal, pair.duplicate).system_message};
    }
    if (answer.status == FILE_DEDUPE_RANGE_DIFFERS) return {BlockSharing::differs, attempt.bytes_shared, {}};
    // Success without progress would repeat the same request forever.
    if (answer.bytes_deduped == 0) return {BlockSharing::unsupported, attempt.bytes_shared, {}};
    attempt.bytes_shared += answer.bytes_deduped;
  }
  return attempt;
#else
  (void)pair;
  return {BlockSharing::unsupported, 0, {}};
#endif
}

std::vector<MappedExtent> extent_map(const std::filesystem::path& file) {
#ifdef __linux__
  std::uint64_t size = 0;
  return extents_of(file, size);
#else
  (void)file;
  return {};
#endif
}

// One sweep over both lists, which must be in logical order as extent_map returns them. k only
// moves forward past kept extents that end before the current one starts; j looks ahead from k
// without moving it, because one kept extent may overlap several of the duplicate's.
SharedExtents shared_extents(std::span<const MappedExtent> kept_extents,
                             std::span<const MappedExtent> duplicate_extents) {
  SharedExtents counted;
  std::size_t k = 0;
  for (const MappedExtent& extent : duplicate_extents) {
    counted.stored += extent.length;
    if (extent.in_records) counted.in_records += extent.length;
    if (!extent.placed) continue;
    const std::uint64_t end = extent.logical + extent.length;
    while (k < kept_extents.size() && kept_extents[k].logical + kept_extents[k].length <= extent.logical) ++k;
    // The same bytes of both files lie at the same place when their extents are one run of blocks.
    for (std::size_t j = k; j < kept_extents.size() && kept_extents[j].logical < end; ++j) {
      const MappedExtent& other = kept_extents[j];
      // Equal distance from logical to physical means equal offsets lie at equal places, even
      // where the extents are cut differently. Kept logical 4096, physical 12288 and duplicate
      // logical 0, physical 8192, each 8192 long, both differ by 8192 and share the 4096 bytes
      // where they overlap. Unsigned wrap does no harm, as only equality counts.
      if (!other.placed || other.physical - other.logical != extent.physical - extent.logical) continue;
      counted.shared += std::min(end, other.logical + other.length) - std::max(extent.logical, other.logical);
    }
  }
  return counted;
}

SharedExtents shared_extents(const std::filesystem::path& kept, const std::filesystem::path& duplicate) {
  const auto kept_extents = extent_map(kept);
  return shared_extents(kept_extents, extent_map(duplicate));
}

std::vector<StoredExtent> stored_extents(const std::filesystem::path& file) {
  std::vector<StoredExtent> stored;
#ifdef __linux__
  std::uint64_t size = 0;
  for (const MappedExtent& extent : extents_of(file, size)) {
    // A single run without a place of its own voids the whole answer: a partial list could equal
    // another file's while the rest of the content differs.
    if (!extent.placed) return {};
    // Joined only when continuous both in the file and on the volume: {0, 4096, 4096} and {4096,
    // 8192, 4096} become {0, 4096, 8192}. Without it, two files in the same blocks but with
    // differently cut maps would compare unequal. A hole breaks the logical continuity and starts
    // a new run.
    if (!stored.empty() && stored.back().logical + stored.back().length == extent.logical &&
        stored.back().physical + stored.back().length == extent.physical)
      stored.back().length += extent.length;
    else
      stored.push_back({extent.logical, extent.physical, extent.length});
  }
#else
  (void)file;
#endif
  return stored;
}

VolumeSpace volume_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) throw_errno(errno, path);
  // f_bavail counts in units of f_frsize; the other size serves only where that is left at 0.
  // f_bavail leaves out blocks reserved for privileged users.
  const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return {static_cast<std::uint64_t>(info.f_bavail) * block, block};
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
}

// O_APPEND has the system place every write at the current end of the file. to_existing lacks
// O_CREAT, so a missing file is an error and is not created.
OutputFile::OutputFile(const std::filesystem::path& path, Appending appending) : path_(path), handle_(-1) {
  const int descriptor =
      appending == Appending::to_new
          ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
          : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
  // The system appends each write whole.
  written_from_threads_ = appending == Appending::to_new;
}

std::unique_ptr<OutputFile> OutputFile::open_for_append(const std::filesystem::path& path) {
  return std::unique_ptr<OutputFile>(new OutputFile(path, Appending::to_existing));
}

std::unique_ptr<OutputFile> OutputFile::create_for_append(const std::filesystem::path& path) {
  return std::unique_ptr<OutputFile>(new OutputFile(path, Appending::to_new));
}

OutputFile::~OutputFile() {
  // Already -1 after close(), so the descriptor is not closed twice.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void OutputFile::write(const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  // The system may take only part of a write, so the loop continues behind what was taken. An
  // interruption before any byte was written is simply tried again.
  while (size > 0) {
    const ssize_t count = ::write(static_cast<int>(handle_), bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, path_);
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

void OutputFile::sync() {
  // Covers the file, not the entry in its folder that names it.
  if (::fsync(static_cast<int>(handle_)) != 0) throw_errno(errno, path_);
}

void OutputFile::sync_data() {
  if (::fdatasync(static_cast<int>(handle_)) != 0) throw_errno(errno, path_);
}

void OutputFile::set_metadata(const FileMetadata& metadata) {
  const int descriptor = static_cast<int>(handle_);
  // An owner the process may not give makes this throw, and then neither permissions nor times
  // have been set.
  if (::fchown(descriptor, static_cast<uid_t>(metadata.owner), static_cast<gid_t>(metadata.group)) != 0)
    throw_errno(errno, path_);
  if (::fchmod(descriptor, static_cast<mode_t>(metadata.permissions & 07777)) != 0) throw_errno(errno, path_);
  const auto as_timespec = [](std::int64_t ns) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    time.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division cuts toward zero, but the system wants nanoseconds from 0 to 999999999. For
    // -1500000000 it gives -1 and -500000000, corrected here to -2 and 500000000.
    if (time.tv_nsec < 0) {
      time.tv_nsec += 1'000'000'000;
      --time.tv_sec;
    }
    return time;
  };
  const timespec times[2] = {as_timespec(metadata.accessed_ns), as_timespec(metadata.modified_ns)};
  // A later write would move the modification time again, so call set_metadata after the last
  // write.
  if (::futimens(descriptor, times) != 0) throw_errno(errno, path_);
}

FileIdentity OutputFile::identity() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) throw_errno(errno, path_);
  return status_from(info).identity;
}

void OutputFile::close() {
  const int descriptor = static_cast<int>(handle_);
  // Cleared before the call, so that a throw below does not leave the destructor to close a number
  // another thread may have been given since. A second close() passes -1 and throws.
  handle_ = -1;
  // EINTR is not retried: on Linux the descriptor is released even then, and a second try could
  // hit someone else's file.
  if (::close(descriptor) != 0 && errno != EINTR) throw_errno(errno, path_);
}

bool others_may_write(const FileStatus& status) {
  // Undoes the packing of status_from. 022 are the write bits of group and others: 0644 leaves 0,
  // while 0664 leaves 020 and answers true. A file of another user answers true whatever its bits.
  return static_cast<uid_t>(status.owner >> 32) != ::geteuid() || (status.permissions & 022) != 0;
}

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, path);
}

std::uint64_t random_u64() {
  // Each thread seeds a generator of its own on its first call, so drawing numbers needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace fenwyrd
