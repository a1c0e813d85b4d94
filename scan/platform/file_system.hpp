#pragma once

// The thin layer between the engine and the operating system: one POSIX and one Win32
// source implement it. Every failure is a FileSystemError carrying the system's message
// and the path concerned.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scan/platform/content_hash.hpp"

namespace fenwyrd {

class FileSystemError : public std::runtime_error {
 public:
  // what() is "{system message}: {path}".
  FileSystemError(const std::string& system_message, const std::filesystem::path& path);
  const std::string& system_message() const { return system_message_; }

 private:
  std::string system_message_;
};

struct FileIdentity {
  std::uint64_t device = 0;   // st_dev; the volume serial number on Windows
  std::uint64_t file_id = 0;  // st_ino; the 64-bit file index on Windows
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& identity) const {
    return std::hash<std::uint64_t>()(identity.file_id) ^ (std::hash<std::uint64_t>()(identity.device) << 1);
  }
};

struct FileStatus {
  std::uint64_t size = 0;
  // Seconds since the Unix epoch, rounded down, and the nanoseconds within that second: a count
  // of nanoseconds would overflow for dates after 2262.
  std::int64_t modified_seconds = 0;
  // The change time: nanoseconds since the Unix epoch of the last change of content or metadata,
  // which moves even with a change that restores the modification time (on Windows ChangeTime).
  // 0 where the system does not tell it.
  std::uint64_t changed_stamp = 0;
  FileIdentity identity;
  // Who may read and change the content: all names of a file share it. The user and group ids;
  // on Windows the first bytes of the SHA-256 of the owner SID and the DACL.
  std::uint64_t owner = 0;
  // Nanoseconds since the Unix epoch, held at the limits past 2262 as FileMetadata's: what undo
  // gives back must be the access time read before the run read the file.
  std::int64_t accessed_ns = 0;
  std::uint32_t modified_nanoseconds = 0;
  // 32 bits keep a million statuses 8 MB smaller; no file system allows more links.
  std::uint32_t link_count = 0;
  std::uint16_t permissions = 0;  // st_mode & 07777; on Windows 1 for the read-only attribute
  bool access_known = false;      // false when the owner could not be read (Windows)
  bool is_folder = false;
  bool is_symbolic_link = false;  // only from a status that does not follow links
  bool is_special = false;        // a pipe, a socket or a device: opening it may wait or refuse

  // The modification time in whole seconds, cut toward zero.
  std::int64_t modified_whole_seconds() const {
    return modified_seconds < 0 && modified_nanoseconds > 0 ? modified_seconds + 1 : modified_seconds;
  }
};

// Follows symbolic links.
FileStatus read_status(const std::filesystem::path& path);
// The path's own status: a symbolic link is not followed.
FileStatus read_own_status(const std::filesystem::path& path);

// unknown only when the platform could not tell the kind without following a link.
enum class EntryKind { folder, file, symbolic_link, unknown };

struct FolderEntry {
  std::filesystem::path::string_type name;
  EntryKind kind;
  // A cloud file's placeholder, whose content is not on the disk: reading it downloads it.
  bool not_on_disk = false;
};

// The entries of a folder in the platform's listing order, without "." and "..".
// Throws when the folder cannot be listed, at once or part-way.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// An entry's name as UTF-8 text, to be compared with text: the name itself where names are
// bytes; converted from UTF-16 on Windows, a surrogate without its partner becoming U+FFFD.
// Only the form for the system's own names is defined.
std::string_view name_text(const std::string& name);
std::string name_text(const std::wstring& name);

// Whether the system takes two names that differ only in case for one (Windows).
bool names_compare_without_case();

// What asking for a new hard link came to, when the system did not fail.
enum class LinkCreation {
  created,
  name_exists,  // nothing was created
  link_limit,   // the file has as many links as its file system allows; nothing was created
};

struct [[nodiscard]] LinkAttempt {
  LinkCreation outcome = LinkCreation::created;
  std::string system_message;  // link_limit: the system's words for it
};

class InputFile;
class OutputFile;

// A folder opened once for replacing one of its entries. Every step names the entry relative
// to the open folder, so a folder swapped for a link after the check cannot redirect them.
class OpenFolder {
 public:
  explicit OpenFolder(const std::filesystem::path& folder);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  FileIdentity identity() const;
  FileStatus entry_status(const std::filesystem::path& name, bool follow_links) const;

  // Creates name as a new hard link to the file that existing names after following symbolic
  // links. A name that already exists and a file that takes no further link are outcomes, not
  // failures: neither creates anything.
  LinkAttempt create_hard_link(const std::filesystem::path& existing,
                               const std::filesystem::path& name) const;

  // Renames from over to atomically, replacing to when it exists.
  void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Removes a name; a name that is already gone is no failure.
  void remove_name(const std::filesystem::path& name) const;

  // Opens the folder relative names below this one, one component at a time, following no
  // symbolic link on the way (on Windows no reparse point at all, junctions included). Nothing
  // when a component is such a link, or is not a plain name ("", ".", "..", a root); a component
  // that is missing or not a folder throws. Valid while this folder stays open.
  std::unique_ptr<OpenFolder> open_below(const std::filesystem::path& relative) const;

  // The entry opened for reading; a symbolic link in its place is not followed but refused.
  std::unique_ptr<InputFile> open_entry(const std::filesystem::path& name) const;

  // Creates the entry for writing, readable and writable by its owner only. Nothing when the
  // name exists already, a symbolic link included: nothing is created then.
  std::unique_ptr<OutputFile> create_file(const std::filesystem::path& name) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  OpenFolder(const std::filesystem::path& path, std::intptr_t handle, std::vector<std::intptr_t> held);

  std::filesystem::path path_;
  std::intptr_t handle_;
  // Windows only: the folders on the way down from the one this was opened below, held open so
  // that none of them can be renamed or swapped for a link meanwhile.
  std::vector<std::intptr_t> held_;
};

// A file opened for reading raw bytes, closed by the destructor on every path.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Up to size bytes; 0 at the end of the file.
  std::size_t read(void* buffer, std::size_t size);

  // The status of the file this handle reads, whatever its path names by now.
  FileStatus status() const;

 private:
  friend class OpenFolder;
  InputFile(const std::filesystem::path& path, std::intptr_t handle) : path_(path), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_;
};

// A file opened for reading raw bytes at given offsets, closed by the destructor on every path.
// Failures are FileSystemErrors worded as those of InputFile.
class PositionedFile {
 public:
  explicit PositionedFile(const std::filesystem::path& path);
  ~PositionedFile();
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;

  // Up to size bytes from offset on; fewer only at the end of the file.
  std::size_t read_at(void* buffer, std::size_t size, std::uint64_t offset);

  // True when (nearly) every byte of the file, of the size given (its status tells), is in the
  // system's memory cache, so reading it costs the disk next to nothing. False when that cannot
  // be told.
  bool fully_cached(std::uint64_t size);

  // The status of the file this handle reads, whatever its path names by now.
  FileStatus status() const;

  // Asks the system to start reading this range into its cache; nothing when it cannot.
  void will_need(std::uint64_t offset, std::uint64_t length);

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;
};

// Gives the calling thread a table of open files of its own, so that threads that each open and
// close many files do not all wait on one lock of the process. From then on the thread may hand
// none of the files it opens to another thread, nor use one another thread opened after this,
// nor open files through a library that shares descriptors between threads (SQLite does).
// Does nothing where the system has no such table of its own, or refuses it.
void keep_own_open_files();

// True when the file lies on a disk that pays for every seek (a spinning disk), where many
// readers at once are slower than one reading in on-disk order. False when unknown.
bool incurs_seek_penalty(const std::filesystem::path& file);

// While one exists, files and folders opened for reading leave their access times as they were,
// where the system allows it (on Linux: for the files' owner, or a process that may act as any
// owner). Elsewhere it changes nothing.
class AccessTimesKept {
 public:
  AccessTimesKept();
  ~AccessTimesKept();
  AccessTimesKept(const AccessTimesKept&) = delete;
  AccessTimesKept& operator=(const AccessTimesKept&) = delete;
};

// The most names a file on the volume of this path may have, for foreseeing where making one
// more link will be refused; the largest value when the file system does not tell it reliably.
std::uint64_t hard_link_limit(const std::filesystem::path& file);

// True when the file system holding the path trims the blocks of a file's content as it frees
// them (Linux: mounted with discard, not its asynchronous form), so that the call that frees the
// content waits on the disk. False when it does not, or when that cannot be told.
bool frees_content_slowly(const std::filesystem::path& path);

// Opens the file a path names now, only to keep its content alive until close_held: a name
// replaced meanwhile frees its old content at that moment instead. -1 when it cannot be held.
std::intptr_t hold_open(const std::filesystem::path& path);
void close_held(std::intptr_t handle);
// Whether hold_open can hold anything: not on Windows, where an open handle would make the
// system refuse the rename over the name.
bool can_hold_open();

// Shared data blocks: two files of one volume store their content once while each keeps its own
// name, identity and metadata; a later write to either gives it blocks of its own again.

// Whether files on the volume that holds file, an existing file of it, can share data blocks
// (Linux: btrfs, XFS made with reflink; Windows: a volume that counts block references). False
// when that cannot be told.
bool can_share_blocks(const std::filesystem::path& file);

// What asking to share a duplicate's blocks with a kept file's came to.
enum class BlockSharing {
  shared,       // the duplicate's content is now stored in the kept file's blocks
  differs,      // the two were not the same bytes, or no longer what was compared: nothing shared
  unsupported,  // these two files cannot share blocks: nothing shared
  failed,       // the system refused; system_message tells why
};

struct [[nodiscard]] BlockSharingAttempt {
  BlockSharing outcome = BlockSharing::failed;
  std::uint64_t bytes_shared = 0;  // what the system says it shared
  std::string system_message;      // failed: "{system message}: {path}"
};

// What a pair of files were compared as, for sharing the duplicate's blocks with the kept one's.
struct BlockSharingPair {
  std::filesystem::path kept;
  FileStatus kept_status;  // as compared
  std::filesystem::path duplicate;
  FileStatus duplicate_status;  // as compared
  Digest digest;                // of both contents
};

// Shares the duplicate's data with the kept file's over the whole file, nothing renamed and no
// other name made. Only bytes that are the same as compared are ever shared: on Linux the kernel
// compares them under its locks; where the system does not compare them (Windows), both files are
// held against every writer while their statuses are checked against the pair's, and the
// duplicate is read back against the digest.
BlockSharingAttempt share_blocks(const BlockSharingPair& pair);

// How much of the duplicate lies in the kept file's own blocks, from both files' maps of extents.
struct SharedExtents {
  std::uint64_t stored = 0;  // bytes of the duplicate stored in blocks (holes are not)
  std::uint64_t shared = 0;  // of those, bytes at the same physical places as the kept file's
  // Of the stored bytes, those kept inside the file system's own records (a small file's content
  // on btrfs), which have no blocks of their own to share.
  std::uint64_t in_records = 0;
  // Every stored byte of the duplicate lies in the kept file's blocks.
  bool all_shared() const { return stored > 0 && shared == stored; }
  bool only_in_records() const { return stored > 0 && in_records == stored; }
};

// A run of a file's content as its map of extents tells it.
struct MappedExtent {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
  bool placed = false;  // physical is where the bytes lie on the disk, and is theirs alone to share
  bool in_records = false;
};

// A file's extents in logical order, cut at its size, as read at one moment: a kept file's map is
// read once for all its group's duplicates, since sharing the duplicates' blocks with it leaves its
// own where they are. Empty where the system does not tell (Windows). Throws FileSystemError.
std::vector<MappedExtent> extent_map(const std::filesystem::path& file);

// Nothing shared where the system does not tell (Windows).
SharedExtents shared_extents(std::span<const MappedExtent> kept, std::span<const MappedExtent> duplicate);
// Reads both maps. Throws FileSystemError.
SharedExtents shared_extents(const std::filesystem::path& kept, const std::filesystem::path& duplicate);

// A run of a file's content in one place on its volume.
struct StoredExtent {
  std::uint64_t logical = 0;  // offset in the file
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
  friend bool operator==(const StoredExtent&, const StoredExtent&) = default;
  friend auto operator<=>(const StoredExtent&, const StoredExtent&) = default;
};

// Where a file's content lies, runs that continue one another joined: two files of one volume
// with the same extents hold the same bytes. Empty when some of it has no place of its own (not
// written yet, inside the file system's records, compressed or preallocated), or the system does
// not tell (Windows). Throws FileSystemError.
std::vector<StoredExtent> stored_extents(const std::filesystem::path& file);

// What a file carries besides its content and its identity, so that a copy can carry the same.
struct FileMetadata {
  std::uint32_t permissions = 0;  // the permission bits (07777); on Windows the attribute bits
  std::uint32_t owner = 0;        // user and group ids; 0 on Windows, where a copy keeps
  std::uint32_t group = 0;        // the owner that creating it gave it
  std::int64_t accessed_ns = 0;   // since the Unix epoch
  std::int64_t modified_ns = 0;
};

// The status and the metadata from one reading, following symbolic links.
FileStatus read_status(const std::filesystem::path& path, FileMetadata& metadata);
// The same, and whether the path itself is a symbolic link; where it is none, one reading tells all.
FileStatus read_status(const std::filesystem::path& path, FileMetadata& metadata, bool& is_symbolic_link);

struct VolumeSpace {
  std::uint64_t available = 0;   // bytes the calling user may still fill
  std::uint64_t block_size = 0;  // a file takes whole blocks of this size
};

// The free space of the volume that holds path.
VolumeSpace volume_space(const std::filesystem::path& path);

// A file opened for writing, closed by the destructor on every path.
class OutputFile {
 public:
  // Creates the file, failing when the name exists; readable and writable by its owner only.
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens an existing file to append to it.
  static std::unique_ptr<OutputFile> open_for_append(const std::filesystem::path& path);
  // Creates the file as the constructor does, every write appended at its end by the system,
  // so threads that write whole lines need no lock between them.
  static std::unique_ptr<OutputFile> create_for_append(const std::filesystem::path& path);

  // All of it, at the end of what was written so far.
  void write(const void* buffer, std::size_t size);
  // Down to the disk.
  void sync();
  // The content down to the disk, and of the metadata only what reading it back needs.
  void sync_data();
  // Owner and group first, since changing them may clear the set-id bits; the times last.
  void set_metadata(const FileMetadata& metadata);
  FileIdentity identity() const;
  // Closes now, reporting a failure the destructor could not.
  void close();

 private:
  friend class OpenFolder;
  enum class Appending { to_existing, to_new };
  OutputFile(const std::filesystem::path& path, Appending appending);
  OutputFile(const std::filesystem::path& path, std::intptr_t handle) : path_(path), handle_(handle) {}
  std::filesystem::path path_;
  std::intptr_t handle_;
  bool written_from_threads_ = false;  // made by create_for_append
};

// Whether a user other than the caller may change the file of this status: it is not the
// caller's own, or its group or everyone may write to it. Never on Windows, where the files this
// is asked of lie in the user's own folders, protected as the system protects them.
bool others_may_write(const FileStatus& status);

// Removes a file by its path; one already gone is no failure.
void remove_file(const std::filesystem::path& path);

// Random bytes for names that must not collide.
std::uint64_t random_u64();

}  // namespace fenwyrd
