#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "scan/content_hash.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once: the provider is costly to open and serves every thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      opened = nullptr;
    return opened;
  }();
  if (provider == nullptr) throw std::runtime_error("SHA-256 is not available");
  return provider;
}

class Sha256 {
 public:
  Sha256() {
    if (!succeeded(::BCryptCreateHash(sha256_provider(), &hash_, nullptr, 0, nullptr, 0, 0)))
      throw std::runtime_error("SHA-256 is not available");
  }
  ~Sha256() { ::BCryptDestroyHash(hash_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(unsigned char* bytes, std::size_t count) {
    if (!succeeded(::BCryptHashData(hash_, bytes, static_cast<ULONG>(count), 0)))
      throw std::runtime_error("SHA-256 computation failed");
  }

  Digest digest() {
    Digest digest;
    if (!succeeded(::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0)))
      throw std::runtime_error("SHA-256 computation failed");
    return digest;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size) {
  Sha256 sha256;
  InputFile file(filepath);
  std::vector<unsigned char> block(block_size);
  for (;;) {
    const std::size_t count = file.read(block.data(), block.size());
    if (count == 0) break;
    sha256.add(block.data(), count);
  }
  return sha256.digest();
}

}  // namespace fenwyrd
