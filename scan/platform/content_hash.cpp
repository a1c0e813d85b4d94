/*
 * Turns a digest into text, high half of each byte first, so byte 0xa3 becomes "a3"; for a file it
 * computes the digest first.
 */
#include "scan/platform/content_hash.hpp"

namespace fenwyrd {

std::string digest_hex_text(const Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = DIGITS[digest[i] >> 4];
    text[2 * i + 1] = DIGITS[digest[i] & 0x0f];
  }
  return text;
}

std::string calculate_hash(const std::filesystem::path& filepath, std::size_t block_size) {
  return digest_hex_text(file_digest(filepath, block_size));
}

}  // namespace fenwyrd
