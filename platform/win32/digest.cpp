// SHA-256 through the system's cryptography primitives (bcrypt.dll).
#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <new>
#include <vector>

namespace varo::platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;  // the hash's working memory, which the caller provides
  DWORD digestLength = 0;

  void Begin() {
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, object.data(), static_cast<ULONG>(object.size()),
                                         nullptr, 0, 0))) {
      hash = nullptr;
      throw std::bad_alloc();
    }
  }
  void End() {
    if (hash) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  ~State() {
    End();
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  DWORD objectLength = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                        sizeof objectLength, &got, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&s.digestLength),
                                        sizeof s.digestLength, &got, 0))) {
    throw std::bad_alloc();
  }
  s.object.resize(objectLength);
  s.Begin();
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t length) {
  // ULONG counts: size_t is no wider on this target, but stay within one call's reach.
  const auto* p = static_cast<const UCHAR*>(data);
  while (length > 0) {
    ULONG step = length > (1u << 30) ? (1u << 30) : static_cast<ULONG>(length);
    BCryptHashData(m_state->hash, const_cast<PUCHAR>(p), step, 0);
    p += step;
    length -= step;
  }
}

void Sha256::UpdateZeros(uint64_t length) {
  static const unsigned char kZeros[64 * 1024] = {};
  while (length > 0) {
    size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
    Update(kZeros, step);
    length -= step;
  }
}

std::string Sha256::Finish() {
  State& s = *m_state;
  std::vector<UCHAR> digest(s.digestLength);
  BCryptFinishHash(s.hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // A finished hash takes no more data: start a new one.
  s.End();
  s.Begin();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (UCHAR byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace varo::platform
