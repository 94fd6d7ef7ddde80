#include "platform/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace varo::platform {
namespace {

// One digest of an EVP algorithm, begun afresh after each result.
struct EvpHash {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md;
  explicit EvpHash(const EVP_MD* algorithm) : md(algorithm) {
    ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      throw std::bad_alloc();
    }
  }
  ~EvpHash() { EVP_MD_CTX_free(ctx); }
  EvpHash(const EvpHash&) = delete;
  EvpHash& operator=(const EvpHash&) = delete;
  void Update(const void* data, size_t length) {
    if (length) EVP_DigestUpdate(ctx, data, length);
  }
  void UpdateZeros(uint64_t length) {
    static const unsigned char kZeros[64 * 1024] = {};
    while (length > 0) {
      size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
      EVP_DigestUpdate(ctx, kZeros, step);
      length -= step;
    }
  }
  unsigned Finish(unsigned char* digest) {
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_DigestInit_ex(ctx, md, nullptr);
    return size;
  }
};

}  // namespace

struct Sha256::State : EvpHash {
  State() : EvpHash(EVP_sha256()) {}
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::Update(const void* data, size_t length) { m_state->Update(data, length); }
void Sha256::UpdateZeros(uint64_t length) { m_state->UpdateZeros(length); }

std::string Sha256::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned size = m_state->Finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

struct Md5::State : EvpHash {
  State() : EvpHash(EVP_md5()) {}
};

Md5::Md5() : m_state(std::make_unique<State>()) {}
Md5::~Md5() = default;
void Md5::Update(const void* data, size_t length) { m_state->Update(data, length); }
void Md5::UpdateZeros(uint64_t length) { m_state->UpdateZeros(length); }

Md5::Digest Md5::Finish() {
  unsigned char raw[EVP_MAX_MD_SIZE];
  m_state->Finish(raw);
  Digest digest {};
  std::copy(raw, raw + digest.size(), digest.begin());
  return digest;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong value = crc;
  // zlib takes lengths as uInt.
  while (length > 0) {
    const uInt step = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
    value = crc32(value, p, step);
    p += step;
    length -= step;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace varo::platform
