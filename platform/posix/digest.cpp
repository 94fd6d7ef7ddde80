/*
 * Computes the hashes with OpenSSL and CRC-32 with zlib. The constructor makes the choice once: a
 * null ctx in State means CRC-32, and Update and FinishBytes branch on that. FinishBytes also
 * resets the state, so one object can digest several streams in turn.
 */
#include "platform/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <new>

namespace varo::platform {

namespace {

const EVP_MD* Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return EVP_md5();
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
    case DigestKind::Crc32: break;
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;  // null for CRC-32
  uLong crc = 0;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(DigestKind kind) : m_kind(kind), m_state(std::make_unique<State>()) {
  m_state->crc = crc32_z(0, Z_NULL, 0);
  if (const EVP_MD* md = Algorithm(kind)) {
    m_state->ctx = EVP_MD_CTX_new();
    // If this throws, the destructor of Digest does not run, but m_state is already built and
    // frees the context.
    if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx, md, nullptr) != 1) throw std::bad_alloc();
  }
}

// Defined here because unique_ptr needs the complete State to delete it.
Digest::~Digest() = default;

void Digest::Update(const void* data, size_t length) {
  // zlib takes a null pointer as a request for the starting value, so an empty update with null
  // data would lose the running CRC.
  if (!length) return;
  if (m_state->ctx) {
    EVP_DigestUpdate(m_state->ctx, data, length);
  } else {
    m_state->crc = crc32_z(m_state->crc, static_cast<const Bytef*>(data), length);
  }
}

std::vector<unsigned char> Digest::FinishBytes() {
  if (!m_state->ctx) {
    const auto crc = static_cast<uint32_t>(m_state->crc);
    m_state->crc = crc32_z(0, Z_NULL, 0);
    // A CRC of 0xCBF43926 becomes the bytes CB F4 39 26.
    return {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
            static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  }
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_DigestFinal_ex(m_state->ctx, digest.data(), &size);
  EVP_DigestInit_ex(m_state->ctx, Algorithm(m_kind), nullptr);
  // The buffer has room for the longest digest; MD5 keeps 16 bytes of it.
  digest.resize(size);
  return digest;
}

bool CombineCrc32(uint32_t& crcA, uint32_t crcB, uint64_t lengthB) {
  static_assert(sizeof(z_off_t) >= 8, "lengths are 64-bit");
  crcA = static_cast<uint32_t>(crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
  return true;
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
