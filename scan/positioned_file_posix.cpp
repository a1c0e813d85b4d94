#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Pages of the file in the memory cache, asked without mapping it (Linux 6.5 and later).
bool cached_pages(int descriptor, std::size_t& pages) {
#if defined(__linux__)
  constexpr long CACHESTAT = 451;  // the same number on every architecture
  struct {
    std::uint64_t offset, length;  // length 0: to the end of the file
  } range{0, 0};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  if (::syscall(CACHESTAT, descriptor, &range, &counts, 0) != 0) return false;
  pages = static_cast<std::size_t>(counts.cache);
  return true;
#else
  (void)descriptor;
  (void)pages;
  return false;
#endif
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
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (length + page - 1) / page;
  std::size_t resident_pages = 0;
  if (!cached_pages(descriptor, resident_pages)) {
    // Mapping reads nothing; mincore then tells which pages are resident. Slower: every munmap
    // stops the other threads for a moment.
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED) return false;
    std::vector<unsigned char> resident(pages);
    if (::mincore(mapping, length, resident.data()) == 0)
      for (const unsigned char flags : resident) resident_pages += flags & 1;
    ::munmap(mapping, length);
  }
  // The cache keeps dropping a page here and there; a few reads of those are no seek storm.
  return resident_pages * 10 >= pages * 9;
}

}  // namespace fenwyrd
