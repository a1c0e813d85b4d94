#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

namespace fenwyrd {

inline constexpr std::size_t HASH_BLOCK_SIZE = 65536;

// A SHA-256 digest as its 32 bytes.
using Digest = std::array<unsigned char, 32>;

// A SHA-256 computation fed piece by piece, for callers that read the bytes themselves.
class Sha256 {
 public:
  // Throws std::runtime_error when SHA-256 is not available.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const unsigned char* bytes, std::size_t count);
  // The digest of everything added; the computation is spent.
  Digest finish();

 private:
  void* state_ = nullptr;
};

// SHA-256 of the whole file, read in blocks of block_size bytes. Throws FileSystemError when the
// file cannot be opened or read.
Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size = HASH_BLOCK_SIZE);

// Lower-case hexadecimal text of a digest: 64 characters.
std::string digest_hex_text(const Digest& digest);

// The file's digest as its hexadecimal text.
std::string calculate_hash(const std::filesystem::path& filepath, std::size_t block_size = HASH_BLOCK_SIZE);

}  // namespace fenwyrd
