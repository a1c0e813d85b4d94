#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

// The path is no longer what it was recorded as; it is left alone. what() says why.
class PathChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a path must still be for it to be made independent: a name of this file, of this size.
struct LinkedFile {
  FileIdentity identity;
  std::uint64_t size = 0;
};

// Makes path an independent file with the given content and metadata. The content is copied
// into a temporary name in the path's folder, checked against digest, given the metadata, and
// renamed over the path, so the path is never missing. Returns the new file's identity.
// Throws PathChanged (nothing done) or FileSystemError (the path stays as it was).
FileIdentity restore_independent_copy(const std::filesystem::path& path, const LinkedFile& linked,
                                      const Digest& digest, const FileMetadata& metadata);

// Makes path another name of the file restored_path names: names that were one file before
// become one again. Throws as restore_independent_copy does.
void restore_as_link(const std::filesystem::path& path, const LinkedFile& linked,
                     const std::filesystem::path& restored_path, const FileIdentity& restored_identity);

}  // namespace fenwyrd
