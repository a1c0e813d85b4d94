#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace fenwyrd {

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

  // True when (nearly) every byte is in the system's memory cache, so reading it costs the disk
  // next to nothing. False when that cannot be told.
  bool fully_cached();

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;
};

}  // namespace fenwyrd
