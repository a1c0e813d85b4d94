/*
 * Computes SHA-256 through Windows' CNG. One provider handle is opened on first use and shared by
 * the process; each Sha256 object owns a hash handle created from it. File content passes from an
 * InputFile through a block buffer into add, and finish takes the digest out at the end. Refusals
 * of the CNG calls become std::runtime_error, while file errors come from InputFile.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

namespace {

// NTSTATUS is signed: negative values are warnings and errors, the others success or information.
bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once: the provider is costly to open and serves every thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      opened = nullptr;
    return opened;
  }();
  // The static is initialised once, so a failed opening is remembered as null and later calls
  // throw without trying again.
  if (provider == nullptr) throw std::runtime_error("SHA-256 is not available");
  return provider;
}

}  // namespace

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!succeeded(::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 is not available");
  state_ = hash;
}

Sha256::~Sha256() { ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_)); }

void Sha256::add(const unsigned char* bytes, std::size_t count) {
  // BCryptHashData reads the bytes only; its parameter is not const.
  if (!succeeded(::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<unsigned char*>(bytes),
                                  static_cast<ULONG>(count), 0)))
    throw std::runtime_error("SHA-256 computation failed");
}

Digest Sha256::finish() {
  Digest digest;
  if (!succeeded(::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(),
                                    static_cast<ULONG>(digest.size()), 0)))
    throw std::runtime_error("SHA-256 computation failed");
  return digest;
}

Digest file_digest(const std::filesystem::path& filepath, std::size_t block_size) {
  Sha256 sha256;
  InputFile file(filepath);
  std::vector<unsigned char> block(block_size);
  for (;;) {
    const std::size_t count = file.read(block.data(), block.size());
    if (count == 0) break;
    sha256.add(block.data(), count);
  }
  return sha256.finish();
}

}  // namespace fenwyrd
