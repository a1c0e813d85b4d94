/*
 * Reads a file at explicit offsets through one synchronous Win32 handle, opened by the constructor
 * and held as an integer until the destructor closes it. Paths pass through system_path before
 * opening, and a failed open or read becomes a FileSystemError carrying the system's own text in
 * UTF-8. Each read names its offset, so no call depends on where an earlier one stopped.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "scan/file_system.hpp"
#include "scan/positioned_file.hpp"

namespace fenwyrd {

namespace {

// Worded as the file-system layer words its failures, so a log line does not tell which read failed.
std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(error);
  // The first call only measures and the second fills; the length is passed explicitly, so no
  // terminator is counted.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

[[noreturn]] void throw_last_error(const std::filesystem::path& path) {
  throw FileSystemError(system_message(::GetLastError()), path);
}

// Past MAX_PATH, the extended-length form of the full path.
std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  // MAX_PATH is 260: a path of 247 characters passes as it is, one of 248 is extended.
  if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\")) return text;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return text;
  // The prefix turns off the system's own path parsing, so dot parts and forward slashes must be
  // resolved first.
  full = full.lexically_normal();
  full.make_preferred();
  const std::wstring& full_text = full.native();
  // \\server\share\a becomes \\?\UNC\server\share\a.
  if (full_text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full_text.substr(2);
  return L"\\\\?\\" + full_text;
}

}  // namespace

PositionedFile::PositionedFile(const std::filesystem::path& path)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  const HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

PositionedFile::~PositionedFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t PositionedFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    // Position 0x100000005 splits into Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    // ReadFile counts in 32 bits, so a 3 GiB request takes at least three rounds of up to 1 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD count = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, wanted, &count,
                    &at)) {
      // Given an OVERLAPPED position at or past the end, ReadFile fails with this error; it ends
      // the loop with what was read so far.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw_last_error(path_);
    }
    if (count == 0) break;
    done += count;
  }
  return done;
}

// Windows tells no such thing cheaply; every read then counts as one that reaches the disk.
bool PositionedFile::fully_cached() { return false; }

}  // namespace fenwyrd
