/*
 * Stores the walk's files compactly: each file holds the index of its folder and the end of its
 * name in one shared string, from which paths are rebuilt on request.
 */
#include "scan/walk/file_list.hpp"

namespace fenwyrd {

void FileList::add_folder(const std::filesystem::path& folder, const FileIdentity& identity,
                          VolumeLimit limit) {
  folders_.push_back(folder);
  folder_identities_.push_back(identity);
  folder_limits_.push_back(limit);
}

void FileList::add_file(const std::filesystem::path::string_type& name) {
  // Needs an earlier add_folder, as the file joins the latest folder.
  folder_of_.push_back(static_cast<std::uint32_t>(folders_.size() - 1));
  names_ += name;
  name_end_.push_back(names_.size());
}

std::filesystem::path::string_type FileList::name(std::size_t index) const {
  // With "a.jpg" and "bc.png" stored the ends are 5 and 11, so name 1 starts at 5 and is 6 long.
  const std::size_t start = index == 0 ? 0 : name_end_[index - 1];
  return names_.substr(start, name_end_[index] - start);
}

std::filesystem::path FileList::path(std::size_t index) const {
  const auto& folder = folders_[folder_of_[index]];
  // The normalised form of "./name" is the name alone.
  if (folder.native() == std::filesystem::path::string_type(1, '.')) return name(index);
  return folder / name(index);
}

}  // namespace fenwyrd
