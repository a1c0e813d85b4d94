/*
 * Reduces a file to two 64-bit fingerprints, of its first and its last block, so that files of one
 * size can be told apart without reading them whole. Both readers end in edge_key_of, so blocks
 * already in memory give the same key as blocks read here.
 */
#include "scan/hash/edge_key.hpp"

#include <cstring>
#include <vector>

#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// A 64-bit fingerprint on four independent lanes. It needs no strength against collisions made
// on purpose: a collision only costs the full read that would have been made anyway.
std::uint64_t fingerprint(const unsigned char* bytes, std::size_t count) {
  constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
  // The count seeds a lane, so inputs of different length start from different states.
  std::uint64_t lanes[4] = {count, 0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull};
  std::size_t at = 0;
  for (; at + 32 <= count; at += 32)
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      // Copied, since bytes need not be aligned for a 64-bit load.
      std::memcpy(&word, bytes + at + 8 * lane, 8);
      lanes[lane] = (lanes[lane] ^ word) * MULTIPLIER;
      lanes[lane] ^= lanes[lane] >> 29;
    }
  std::uint64_t tail = 0;
  // At most 31 bytes are left; the shift wraps after 56, so tail bytes 0, 8, 16 and 24 fold into
  // the same low eight bits.
  for (std::size_t shift = 0; at < count; ++at, shift = (shift + 8) % 64)
    tail ^= std::uint64_t(bytes[at]) << shift;
  std::uint64_t result = tail;
  for (const std::uint64_t lane : lanes) {
    result = (result ^ lane) * MULTIPLIER;
    result ^= result >> 31;
  }
  return result;
}

}  // namespace

EdgeKey edge_key_of(const unsigned char* first, std::size_t first_count, const unsigned char* last,
                    std::size_t last_count) {
  return {fingerprint(first, first_count), fingerprint(last, last_count)};
}

EdgeKey read_edge_key(PositionedFile& file, std::uint64_t size, unsigned char* blocks) {
  unsigned char* const last = blocks + HASH_BLOCK_SIZE;
  const std::size_t first_count = file.read_at(blocks, HASH_BLOCK_SIZE, 0);
  // The offset follows the caller's size, not the file's present one; below two blocks the reads
  // overlap.
  const std::size_t last_count = file.read_at(last, HASH_BLOCK_SIZE, last_block_offset(size));
  return edge_key_of(blocks, first_count, last, last_count);
}

EdgeKey read_edge_key(const std::filesystem::path& path, std::uint64_t size) {
  PositionedFile file(path);
  std::vector<unsigned char> blocks(2 * HASH_BLOCK_SIZE);
  return read_edge_key(file, size, blocks.data());
}

}  // namespace fenwyrd
