#include "platform/digest.h"

#include <openssl/evp.h>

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

}  // namespace varo::platform
