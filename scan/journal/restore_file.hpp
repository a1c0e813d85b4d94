#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "scan/run_reporter.hpp"

namespace fenwyrd {

// The path is no longer what it was recorded as, so it was left alone: why, as the log says it.
struct PathChanged {
  std::string reason;
};

// What restoring one path came to: the identity of the file it names now, or why it was left
// alone.
using RestoreResult = std::variant<FileIdentity, PathChanged>;

// What a path must still be for it to be made independent: a name of this file, of this size.
struct LinkedFile {
  FileIdentity identity;
  std::uint64_t size = 0;
};

// Makes path an independent file with the given content and metadata. The content is copied
// into a temporary name in the path's folder, checked against digest, given the metadata, and
// renamed over the path, so the path is never missing. A path changed since is left as it is.
// Throws FileSystemError (the path stays as it was). Every step goes through folder, the path's
// folder opened; the overload without it opens the folder its path names.
RestoreResult restore_independent_copy(const OpenFolder& folder, const std::filesystem::path& path,
                                       const LinkedFile& linked, const Digest& digest,
                                       const FileMetadata& metadata);
RestoreResult restore_independent_copy(const std::filesystem::path& path, const LinkedFile& linked,
                                       const Digest& digest, const FileMetadata& metadata);

// Makes path another name of the file restored_path names: names that were one file before
// become one again. Returns and throws as restore_independent_copy does.
RestoreResult restore_as_link(const OpenFolder& folder, const std::filesystem::path& path,
                              const LinkedFile& linked, const std::filesystem::path& restored_path,
                              const FileIdentity& restored_identity);
RestoreResult restore_as_link(const std::filesystem::path& path, const LinkedFile& linked,
                              const std::filesystem::path& restored_path,
                              const FileIdentity& restored_identity);

// How the folder of each path is found before anything in it is changed.
class RestoreFolders {
 public:
  // Paths given by hand: each folder as its path names it now.
  RestoreFolders() = default;
  // The paths of a run's journal: the run's folder is opened once, as the journal names it
  // (through a link too, as the run was given it), and every path must lie below it and is
  // reached from it one component at a time without following a link. A folder that cannot be
  // opened is told as the failure of each path.
  explicit RestoreFolders(const std::filesystem::path& run_folder);
  ~RestoreFolders();
  RestoreFolders(const RestoreFolders&) = delete;
  RestoreFolders& operator=(const RestoreFolders&) = delete;

  // The folder holding path, open. Nothing when path lies outside the run's folder, holds a "."
  // or ".." below it, or meets a symbolic link (on Windows any reparse point) on the way: such
  // a path is not to be changed. Throws FileSystemError.
  std::unique_ptr<OpenFolder> open_folder_of(const std::filesystem::path& path) const;

 private:
  bool confined_ = false;
  std::filesystem::path run_folder_;
  std::unique_ptr<OpenFolder> opened_;
  std::optional<FileSystemError> open_failure_;
};

// Said under the line of a path that lies outside the run's folder.
inline constexpr std::string_view OUTSIDE_RUN_FOLDER_TEXT = "    -> 路徑不在執行的資料夾中，未變更。";

// Logs a path refused as outside the run's folder: its line and the reason under it.
void log_outside_run_folder(const std::filesystem::path& path, RunReporter& reporter);

// What undo and split share: a plan of paths, checked and ready, restored one after another.

// One path to make independent, checked and ready.
struct PlannedRestore {
  std::filesystem::path path;
  LinkedFile linked;
  Digest digest{};
  FileMetadata metadata;
  // Names that were one file before the run become one file again: all but the first of them
  // are restored as links of the first.
  std::optional<std::size_t> link_of;
};

// The log's line for one path: "  - [tag] path".
std::string path_line(const char* tag, const std::filesystem::path& path);

// Whether the copies fit on their volumes; logs every volume they do not fit on.
bool copies_fit(const std::vector<PlannedRestore>& plan, RunReporter& reporter);

struct RestoreSummary {
  std::uint64_t restored = 0;
  std::uint64_t space_used = 0;
  bool stopped = false;  // a stop was requested: the paths after it are left as they are
};

// Restores the plan in order, each path in the folder folders opens for it; a path changed
// since, outside the run's folder, or one that cannot be restored, gets a line saying why and
// the rest go on, until the front end asks to stop.
RestoreSummary restore_planned(const std::vector<PlannedRestore>& plan, const RestoreFolders& folders,
                               bool show_details, RunReporter& reporter);

void log_restore_summary(const RestoreSummary& summary, RunReporter& reporter);

// The report of a failure that ends an undo or a split: its message alone.
std::string restore_failure_report(const std::exception_ptr& failure);

}  // namespace fenwyrd
