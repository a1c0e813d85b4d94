#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "scan/platform/file_system.hpp"
#include "scan/walk/volume_limit.hpp"

namespace fenwyrd {

// Step 1's result: the matching files in walk order. A folder's path is stored once for all
// of its files, so that a tree of millions of files stays small in memory.
class FileList {
 public:
  // folder must be normalised; the files added after it belong to it. Its identity is kept so
  // that step 4 can tell when the folder was swapped after the walk, its volume's limit so that
  // step 4 does not try what the volume refuses.
  void add_folder(const std::filesystem::path& folder, const FileIdentity& identity,
                  VolumeLimit limit = VolumeLimit::none);
  void add_file(const std::filesystem::path::string_type& name);

  std::size_t size() const { return folder_of_.size(); }
  bool empty() const { return folder_of_.empty(); }
  // The normalised path: the folder joined with the name.
  std::filesystem::path path(std::size_t index) const;
  std::size_t folder_index(std::size_t index) const { return folder_of_[index]; }
  const std::filesystem::path& folder(std::size_t folder_index) const { return folders_[folder_index]; }
  const FileIdentity& folder_identity(std::size_t folder_index) const {
    return folder_identities_[folder_index];
  }
  VolumeLimit folder_limit(std::size_t folder_index) const { return folder_limits_[folder_index]; }
  std::filesystem::path::string_type name(std::size_t index) const;

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<FileIdentity> folder_identities_;
  std::vector<VolumeLimit> folder_limits_;
  std::vector<std::uint32_t> folder_of_;
  std::vector<std::uint64_t> name_end_;  // names are stored back to back in names_
  std::filesystem::path::string_type names_;
};

}  // namespace fenwyrd
