#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace fenwyrd::testing {

// A file system mounted on a folder for the length of a test; unmounted on destruction.
// Every mount call returns an empty text on success, else why it failed (for a skip).
class MountedFolder {
 public:
  MountedFolder() = default;
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  // source shown again at target; read-only refuses every change through target, even root's.
  std::string bind(const std::filesystem::path& source, const std::filesystem::path& target, bool read_only);

  // A memory file system of about bytes, rounded up to whole pages.
  std::string tmpfs(const std::filesystem::path& target, std::size_t bytes);

  // An image file of size bytes made by mkfs.type with the extra options, mounted through a
  // loop device.
  std::string image(const std::filesystem::path& image_file, std::size_t size, const std::string& type,
                    const std::vector<std::string>& mkfs_options, const std::filesystem::path& target);

  // An exFAT image file of size bytes on a loop device, mounted through FUSE (exfat-fuse): how
  // most USB drives and memory cards are met.
  std::string exfat_through_fuse(const std::filesystem::path& image_file, std::size_t size,
                                 const std::filesystem::path& target);

  void unmount();
  bool mounted() const { return !target_.empty(); }

 private:
  std::filesystem::path target_;
  std::string loop_device_;  // set up here, and freed on unmount
};

}  // namespace fenwyrd::testing
