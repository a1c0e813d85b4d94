#include <sys/stat.h>
#include <sys/types.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <fstream>
#include <string>

#include "scan/disk_kind.hpp"

namespace fenwyrd {

bool incurs_seek_penalty(const std::filesystem::path& file) {
#ifdef __linux__
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  // The block device holding the file system, or its parent disk when that is a partition.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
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

}  // namespace fenwyrd
