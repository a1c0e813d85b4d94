#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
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
// Throws FileSystemError (the path stays as it was).
RestoreResult restore_independent_copy(const std::filesystem::path& path, const LinkedFile& linked,
                                       const Digest& digest, const FileMetadata& metadata);

// Makes path another name of the file restored_path names: names that were one file before
// become one again. Returns and throws as restore_independent_copy does.
RestoreResult restore_as_link(const std::filesystem::path& path, const LinkedFile& linked,
                              const std::filesystem::path& restored_path,
                              const FileIdentity& restored_identity);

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
};

// Restores the plan in order; a path changed since, or one that cannot be restored, gets a
// line saying why and the rest go on.
RestoreSummary restore_planned(const std::vector<PlannedRestore>& plan, bool show_details,
                               RunReporter& reporter);

void log_restore_summary(const RestoreSummary& summary, RunReporter& reporter);

// The report of a failure that ends an undo or a split: its message alone.
std::string restore_failure_report(const std::exception_ptr& failure);

}  // namespace fenwyrd
