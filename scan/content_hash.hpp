#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

namespace fenwyrd {

inline constexpr std::size_t HASH_BLOCK_SIZE = 65536;

// A SHA-256 digest as its 32 bytes.
using Digest = std::array<unsigned char, 32>;

// SHA-256 of the whole file, read in blocks of block_size bytes. Throws FileSystemError when the
// file cannot be opened or read.
Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size = HASH_BLOCK_SIZE);

// Lower-case hexadecimal text of a digest: 64 characters.
std::string digest_hex_text(const Digest& digest);

// The file's digest as its hexadecimal text.
std::string calculate_hash(const std::filesystem::path& filepath, std::size_t block_size = HASH_BLOCK_SIZE);

}  // namespace fenwyrd
