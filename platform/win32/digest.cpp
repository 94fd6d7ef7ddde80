// SHA-256 and MD5 through the system's cryptography primitives (bcrypt.dll), CRC-32
// through ntdll's.
#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <new>
#include <vector>

namespace varo::platform {
namespace {

// One hash object of an algorithm, begun afresh after each digest.
struct BcryptHash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;  // the hash's working memory, which the caller provides
  DWORD digestLength = 0;

  explicit BcryptHash(LPCWSTR name) {
    DWORD objectLength = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                          sizeof objectLength, &got, 0)) ||
        !BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                          sizeof digestLength, &got, 0))) {
      if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
      throw std::bad_alloc();
    }
    object.resize(objectLength);
    Begin();
  }
  ~BcryptHash() {
    End();
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  BcryptHash(const BcryptHash&) = delete;
  BcryptHash& operator=(const BcryptHash&) = delete;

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
  void Update(const void* data, size_t length) {
    // ULONG counts: size_t is no wider on this target, but stay within one call's reach.
    const auto* p = static_cast<const UCHAR*>(data);
    while (length > 0) {
      ULONG step = length > (1u << 30) ? (1u << 30) : static_cast<ULONG>(length);
      BCryptHashData(hash, const_cast<PUCHAR>(p), step, 0);
      p += step;
      length -= step;
    }
  }
  void UpdateZeros(uint64_t length) {
    static const unsigned char kZeros[64 * 1024] = {};
    while (length > 0) {
      size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
      Update(kZeros, step);
      length -= step;
    }
  }
  std::vector<UCHAR> Finish() {
    std::vector<UCHAR> digest(digestLength);
    BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    // A finished hash takes no more data: start a new one.
    End();
    Begin();
    return digest;
  }
};

}  // namespace

struct Sha256::State : BcryptHash {
  State() : BcryptHash(BCRYPT_SHA256_ALGORITHM) {}
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::Update(const void* data, size_t length) { m_state->Update(data, length); }
void Sha256::UpdateZeros(uint64_t length) { m_state->UpdateZeros(length); }

std::string Sha256::Finish() {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (UCHAR byte : m_state->Finish()) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

struct Md5::State : BcryptHash {
  State() : BcryptHash(BCRYPT_MD5_ALGORITHM) {}
};

Md5::Md5() : m_state(std::make_unique<State>()) {}
Md5::~Md5() = default;
void Md5::Update(const void* data, size_t length) { m_state->Update(data, length); }
void Md5::UpdateZeros(uint64_t length) { m_state->UpdateZeros(length); }

Md5::Digest Md5::Finish() {
  const std::vector<UCHAR> raw = m_state->Finish();
  Digest digest {};
  for (size_t i = 0; i < digest.size() && i < raw.size(); ++i) digest[i] = raw[i];
  return digest;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  // ntdll exports it on every Windows since XP, though no import library declares it.
  using Fn = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
  static const Fn compute = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
  if (!compute) throw std::bad_alloc();
  const auto* p = static_cast<const BYTE*>(data);
  DWORD value = crc;
  while (length > 0) {
    const INT step = length > (1u << 30) ? (1 << 30) : static_cast<INT>(length);
    value = compute(value, p, step);
    p += step;
    length -= static_cast<size_t>(step);
  }
  return value;
}

}  // namespace varo::platform
