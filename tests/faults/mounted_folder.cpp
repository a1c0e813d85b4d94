/*
 * Mounts a bind, tmpfs, loop image or FUSE exFAT volume on a folder and takes it down again. The
 * mount methods return an empty string on success and otherwise a reason, which a test can show
 * when it skips. What has been acquired is recorded in target_ and loop_device_, and unmount()
 * releases just that. There is room for one mount, so call unmount() before mounting again with
 * the same object.
 */
#include "tests/faults/mounted_folder.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "tests/faults/system_commands.hpp"

namespace fenwyrd::testing {

MountedFolder::~MountedFolder() { unmount(); }

// The file system goes before the loop device under it. Clearing both names makes a second call do
// nothing, so the destructor may follow an explicit unmount.
void MountedFolder::unmount() {
  if (!target_.empty()) {
    // A descriptor still open somewhere must not leave the mount behind the test.
    if (::umount2(target_.c_str(), 0) != 0) ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }
  if (!loop_device_.empty()) {
    (void)run_command({"losetup", "-d", loop_device_});
    loop_device_.clear();
  }
}

std::string MountedFolder::bind(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool read_only) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind mount refused: ") + std::strerror(errno);
  // Set before the remount, so that unmount() can undo the bind if the read-only step fails.
  target_ = target;
  // A bind mount takes the read-only flag only on a remount.
  if (read_only &&
      ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    // The text is built before unmount(), whose own calls may change errno.
    const std::string failure = std::string("read-only remount refused: ") + std::strerror(errno);
    unmount();
    return failure;
  }
  return {};
}

std::string MountedFolder::tmpfs(const std::filesystem::path& target, std::size_t bytes) {
  // Caps the volume, so 1048576 bytes gives "size=1048576".
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("fenwyrd-test", target.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("tmpfs mount refused: ") + std::strerror(errno);
  target_ = target;
  return {};
}

std::string MountedFolder::image(const std::filesystem::path& image_file, std::size_t size,
                                 const std::string& type, const std::vector<std::string>& mkfs_options,
                                 const std::filesystem::path& target) {
  if (!kernel_knows_file_system(type)) return "the kernel has no " + type + " file system";
  { std::ofstream create(image_file, std::ios::binary); }
  std::error_code error;
  // resize_file needs an existing file, hence the empty one created above. Growing it sets the
  // length without writing the data.
  std::filesystem::resize_file(image_file, size, error);
  if (error) return "cannot size the image: " + error.message();
  std::vector<std::string> mkfs{"mkfs." + type};
  // Options go ahead of the image path, as in "mkfs.ext4 -q image".
  mkfs.insert(mkfs.end(), mkfs_options.begin(), mkfs_options.end());
  mkfs.push_back(image_file.string());
  if (const auto made = run_command(mkfs); made.exit_code != 0)
    return "mkfs." + type + " failed: " + made.output;
  // mount(8) sets the loop device up and frees it again on unmount.
  const auto mounted = run_command({"mount", "-t", type, "-o", "loop", image_file.string(), target.string()});
  if (mounted.exit_code != 0) return "loop mount failed: " + mounted.output;
  // loop_device_ stays empty here, so unmount() runs no losetup for this kind of mount.
  target_ = target;
  return {};
}

}  // namespace fenwyrd::testing

namespace fenwyrd::testing {

std::string MountedFolder::exfat_through_fuse(const std::filesystem::path& image_file, std::size_t size,
                                              const std::filesystem::path& target) {
  // The driver needs to both read and write the device, so this is checked before any image is
  // made.
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("no FUSE here: /dev/fuse: ") + std::strerror(errno);
  { std::ofstream create(image_file, std::ios::binary); }
  std::error_code error;
  std::filesystem::resize_file(image_file, size, error);
  if (error) return "cannot size the image: " + error.message();
  if (const auto made = run_command({"mkfs.exfat", image_file.string()}); made.exit_code != 0)
    return "mkfs.exfat (exfatprogs) failed: " + made.output;
  // The FUSE driver wants a block device, not a file.
  const auto loop = run_command({"losetup", "-f", "--show", image_file.string()});
  if (loop.exit_code != 0) return "no loop device: " + loop.output;
  // Cuts the line end off: "/dev/loop0\n" becomes "/dev/loop0". Stored before the mount is tried,
  // so the device is released even if that fails.
  loop_device_ = loop.output.substr(0, loop.output.find('\n'));
  const auto mounted = run_command({"mount.exfat-fuse", loop_device_, target.string()});
  if (mounted.exit_code != 0) {
    // target_ is still empty at this point, so this only detaches the loop device.
    unmount();
    return "mount.exfat-fuse (exfat-fuse) failed: " + mounted.output;
  }
  target_ = target;
  return {};
}

}  // namespace fenwyrd::testing
