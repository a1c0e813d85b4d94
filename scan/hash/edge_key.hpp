#pragma once

#include <cstdint>
#include <filesystem>

#include "scan/platform/content_hash.hpp"

namespace fenwyrd {

// Files up to this size are hashed whole at once: their first and last block cover all of them.
inline constexpr std::uint64_t EDGE_KEY_MIN_SIZE = 2 * HASH_BLOCK_SIZE + 1;

// A fingerprint of a file's first and last block. Files of one size whose keys differ cannot have
// the same content; equal keys prove nothing, so only they are hashed whole.
struct EdgeKey {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

class PositionedFile;

// Where the last block of a file of this size begins.
inline std::uint64_t last_block_offset(std::uint64_t size) {
  return size > HASH_BLOCK_SIZE ? size - HASH_BLOCK_SIZE : 0;
}

// The key of a file whose first block and last block (from last_block_offset on) are given.
EdgeKey edge_key_of(const unsigned char* first, std::size_t first_count, const unsigned char* last,
                    std::size_t last_count);

// Reads the first and the last HASH_BLOCK_SIZE bytes of a file of the given size, into blocks
// (room for two) when given. Throws FileSystemError when the file cannot be opened or read.
EdgeKey read_edge_key(const std::filesystem::path& path, std::uint64_t size);
EdgeKey read_edge_key(PositionedFile& file, std::uint64_t size, unsigned char* blocks);

}  // namespace fenwyrd
