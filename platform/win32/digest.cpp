// The hashes through the system's cryptography primitives (bcrypt.dll), CRC-32 through
// the one the system itself keeps (ntdll.dll).
#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <new>
#include <vector>

extern "C" DWORD WINAPI RtlComputeCrc32(DWORD initial, const BYTE* data, INT length);

namespace varo::platform {

namespace {

LPCWSTR Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return BCRYPT_MD5_ALGORITHM;
    case DigestKind::Sha1: return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::Sha256: return BCRYPT_SHA256_ALGORITHM;
    case DigestKind::Sha512: return BCRYPT_SHA512_ALGORITHM;
    case DigestKind::Crc32: break;
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  DWORD crc = 0;  // CRC-32 has no algorithm handle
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

Digest::Digest(DigestKind kind) : m_kind(kind), m_state(std::make_unique<State>()) {
  State& s = *m_state;
  const LPCWSTR algorithm = Algorithm(kind);
  if (!algorithm) return;
  DWORD objectLength = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s.algorithm, algorithm, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                        sizeof objectLength, &got, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&s.digestLength),
                                        sizeof s.digestLength, &got, 0))) {
    throw std::bad_alloc();
  }
  s.object.resize(objectLength);
  s.Begin();
}

Digest::~Digest() = default;

void Digest::Update(const void* data, size_t length) {
  // ULONG and INT counts: size_t is no wider on this target, but stay within one call's reach.
  const auto* p = static_cast<const UCHAR*>(data);
  while (length > 0) {
    ULONG step = length > (1u << 30) ? (1u << 30) : static_cast<ULONG>(length);
    if (m_state->algorithm) {
      BCryptHashData(m_state->hash, const_cast<PUCHAR>(p), step, 0);
    } else {
      m_state->crc = RtlComputeCrc32(m_state->crc, p, static_cast<INT>(step));
    }
    p += step;
    length -= step;
  }
}

std::vector<unsigned char> Digest::FinishBytes() {
  State& s = *m_state;
  if (!s.algorithm) {
    const auto crc = static_cast<uint32_t>(s.crc);
    s.crc = 0;
    return {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
            static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  }
  std::vector<UCHAR> digest(s.digestLength);
  BCryptFinishHash(s.hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // A finished hash takes no more data: start a new one.
  s.End();
  s.Begin();
  return digest;
}

namespace {

// a * b modulo the CRC-32 polynomial, both bit-reflected.
uint32_t MulModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

}  // namespace

// The system offers no way to join two CRC-32s: shifting A's past B's bytes is a
// product with x^(8 * length) modulo the polynomial.
bool CombineCrc32(uint32_t& crcA, uint32_t crcB, uint64_t lengthB) {
  uint32_t shift = 1u << 31;   // x^0
  uint32_t power = 1u << 23;   // x^8: one byte
  for (uint64_t n = lengthB; n; n >>= 1) {
    if (n & 1) shift = MulModP(power, shift);
    power = MulModP(power, power);
  }
  crcA = MulModP(shift, crcA) ^ crcB;
  return true;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const BYTE*>(data);
  DWORD value = crc;
  while (length > 0) {
    const INT step = length > (1u << 30) ? (1 << 30) : static_cast<INT>(length);
    value = RtlComputeCrc32(value, p, step);
    p += step;
    length -= static_cast<size_t>(step);
  }
  return value;
}

}  // namespace varo::platform
