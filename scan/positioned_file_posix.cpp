#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "scan/file_system.hpp"
#include "scan/positioned_file.hpp"

namespace fenwyrd {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw FileSystemError(std::generic_category().message(error), path);
}

}  // namespace

PositionedFile::PositionedFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  handle_ = descriptor;
}

PositionedFile::~PositionedFile() { ::close(static_cast<int>(handle_)); }

std::size_t PositionedFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pread(static_cast<int>(handle_), static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, path_);
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

bool PositionedFile::fully_cached() {
  const int descriptor = static_cast<int>(handle_);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || info.st_size <= 0) return false;
  const auto length = static_cast<std::size_t>(info.st_size);
  // Mapping reads nothing; mincore then tells which pages are resident.
  void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
  if (mapping == MAP_FAILED) return false;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  bool all = ::mincore(mapping, length, resident.data()) == 0;
  for (std::size_t i = 0; all && i < resident.size(); ++i) all = (resident[i] & 1) != 0;
  ::munmap(mapping, length);
  return all;
}

}  // namespace fenwyrd
