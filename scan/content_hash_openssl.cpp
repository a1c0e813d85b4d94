/*
 * Streams a file through SHA-256 one block at a time, so memory use follows block_size and not the
 * file's length.
 */
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "scan/content_hash.hpp"
#include "scan/file_system.hpp"

namespace fenwyrd {

std::string calculate_hash(const std::filesystem::path& filepath, std::size_t block_size) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  InputFile file(filepath);
  std::vector<unsigned char> block(block_size);
  for (;;) {
    const std::size_t count = file.read(block.data(), block.size());
    // Only a count of zero means the end: a read may come back short before that, so count, not
    // the block's size, says how many bytes are hashed.
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), count);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digest_size);
  return digest_hex_text(digest, digest_size);
}

}  // namespace fenwyrd
