#pragma once

// Edge keys: a fingerprint of a file's first and last block, which groups step 3 compares by
// them, and how their keys split a group.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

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

// Whether a group's files are first compared by their edge keys: files larger than two blocks, of
// a size no other group has, and more than one (the paths of one file only need no key: the file
// is read once, whole, and they take its digest).
inline bool edge_keys_decide(std::uint64_t size, bool size_of_its_own, std::size_t files) {
  return size >= EDGE_KEY_MIN_SIZE && size_of_its_own && files > 1;
}

// Calls visit(position, shared) for each of the positions, in order of their keys and then of
// position; shared when another of them has the same key. Sorts the positions.
template <class Visit>
void for_each_by_edge_key(std::vector<std::size_t>& positions, const std::vector<EdgeKey>& keys,
                          Visit visit) {
  std::sort(positions.begin(), positions.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  for (std::size_t run = 0; run < positions.size();) {
    std::size_t run_end = run + 1;
    while (run_end < positions.size() && keys[positions[run_end]] == keys[positions[run]]) ++run_end;
    for (std::size_t i = run; i < run_end; ++i) visit(positions[i], run_end - run > 1);
    run = run_end;
  }
}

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
