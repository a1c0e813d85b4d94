#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace fenwyrd {

inline constexpr std::size_t HASH_BLOCK_SIZE = 65536;

// SHA-256 of the whole file as 64 lower-case hex characters. Throws FileSystemError when the
// file cannot be opened or read.
// Lower-case hexadecimal text of a digest.
std::string digest_hex_text(const unsigned char* bytes, std::size_t count);

std::string calculate_hash(const std::filesystem::path& filepath, std::size_t block_size = HASH_BLOCK_SIZE);

}  // namespace fenwyrd
