#include "platform/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <new>

namespace varo::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  m_state->ctx = EVP_MD_CTX_new();
  if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t length) {
  if (length) EVP_DigestUpdate(m_state->ctx, data, length);
}

void Sha256::UpdateZeros(uint64_t length) {
  static const unsigned char kZeros[64 * 1024] = {};
  while (length > 0) {
    size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
    EVP_DigestUpdate(m_state->ctx, kZeros, step);
    length -= step;
  }
}

std::string Sha256::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(m_state->ctx, digest, &size);
  EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

struct Md5::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : m_state(std::make_unique<State>()) {
  m_state->ctx = EVP_MD_CTX_new();
  if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx, EVP_md5(), nullptr) != 1) throw std::bad_alloc();
}

Md5::~Md5() = default;

void Md5::Update(const void* data, size_t length) {
  if (length) EVP_DigestUpdate(m_state->ctx, data, length);
}

void Md5::UpdateZeros(uint64_t length) {
  static const unsigned char kZeros[64 * 1024] = {};
  while (length > 0) {
    size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
    EVP_DigestUpdate(m_state->ctx, kZeros, step);
    length -= step;
  }
}

Md5::Digest Md5::Finish() {
  Digest digest {};
  unsigned int size = 0;
  EVP_DigestFinal_ex(m_state->ctx, digest.data(), &size);
  EVP_DigestInit_ex(m_state->ctx, EVP_md5(), nullptr);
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
