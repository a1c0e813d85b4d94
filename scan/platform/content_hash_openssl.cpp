#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "scan/platform/content_hash.hpp"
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

EVP_MD_CTX* context_of(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr || sha256() == nullptr ||
      EVP_DigestInit_ex(context_of(state_), sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_of(state_));
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_of(state_)); }

void Sha256::add(const unsigned char* bytes, std::size_t count) {
  if (EVP_DigestUpdate(context_of(state_), bytes, count) != 1)
    throw std::runtime_error("SHA-256 computation failed");
}

Digest Sha256::finish() {
  // SHA-256 writes exactly the 32 bytes of a Digest.
  Digest digest;
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(context_of(state_), digest.data(), &digest_size) != 1)
    throw std::runtime_error("SHA-256 computation failed");
  return digest;
}

Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size) {
  Sha256 sha256;
  InputFile file(filepath);
  // Every byte is written by a read before it is hashed; zeroing the buffer first is wasted.
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(block_size);
  for (;;) {
    const std::size_t count = file.read(block.get(), block_size);
    if (count == 0) break;
    sha256.add(block.get(), count);
  }
  return sha256.finish();
}

}  // namespace fenwyrd
