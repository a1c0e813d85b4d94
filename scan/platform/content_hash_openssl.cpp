#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "scan/content_hash.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// Fetched once: the implicit fetch of every EVP_DigestInit_ex takes a lock that all hashing
// threads share.
const EVP_MD* sha256() {
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> fetched(
      EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free);
  return fetched.get();
}

}  // namespace

Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || sha256() == nullptr || EVP_DigestInit_ex(context.get(), sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  InputFile file(filepath);
  // Every byte is written by a read before it is hashed; zeroing the buffer first is wasted.
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(block_size);
  for (;;) {
    const std::size_t count = file.read(block.get(), block_size);
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), block.get(), count);
  }
  // SHA-256 writes exactly the 32 bytes of a Digest.
  Digest digest;
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size) != 1)
    throw std::runtime_error("SHA-256 computation failed");
  return digest;
}

}  // namespace fenwyrd
