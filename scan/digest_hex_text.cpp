/*
 * Spells bytes as lower-case hexadecimal, high half first: 0x3f becomes "3f", and a count of zero
 * gives empty text.
 */
#include "scan/content_hash.hpp"

namespace fenwyrd {

std::string digest_hex_text(const unsigned char* bytes, std::size_t count) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace fenwyrd
