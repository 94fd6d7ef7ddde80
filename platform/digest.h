#pragma once
// Checksums of a byte stream, fed in pieces: CRC-32 and the hashes that checksum files
// carry, each from the system's own library.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hex.h"

namespace varo::platform {

enum class DigestKind { Crc32, Md5, Sha1, Sha256, Sha512 };

// Hexadecimal digits of a digest of that kind (8 for CRC-32).
constexpr size_t DigestLength(DigestKind kind) {
  switch (kind) {
    case DigestKind::Crc32: return 8;
    case DigestKind::Md5: return 32;
    case DigestKind::Sha1: return 40;
    case DigestKind::Sha256: return 64;
    case DigestKind::Sha512: return 128;
  }
  return 0;
}

class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  DigestKind Kind() const { return m_kind; }
  void Update(const void* data, size_t length);
  // Feeds `length` zero bytes (a hole of a sparse file).
  void UpdateZeros(uint64_t length);
  // The digest's bytes (a CRC-32's most significant first); the object starts afresh after it.
  std::vector<unsigned char> FinishBytes();
  // The same in lower-case hexadecimal digits.
  std::string Finish() {
    const std::vector<unsigned char> bytes = FinishBytes();
    return HexText(bytes.data(), bytes.size());
  }

 private:
  struct State;
  DigestKind m_kind;
  std::unique_ptr<State> m_state;
};

class Sha256 : public Digest {
 public:
  Sha256() : Digest(DigestKind::Sha256) {}
};

// MD5 with its digest as raw bytes, for the recovery files' packet and slice checksums.
class Md5 : public Digest {
 public:
  using Raw = std::array<unsigned char, 16>;
  Md5() : Digest(DigestKind::Md5) {}
  // The raw digest; the object starts afresh after it.
  Raw Finish() {
    const std::vector<unsigned char> bytes = FinishBytes();
    Raw raw {};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return raw;
  }
};

// CRC-32 (the one of Ethernet and zip) of `length` bytes, continuing from `crc` (0 to begin).
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// The CRC-32 of a stream A then B from the CRC-32s of both and B's length; false where
// the system's library cannot (the caller then feeds one digest in order).
bool CombineCrc32(uint32_t& crcA, uint32_t crcB, uint64_t lengthB);

}  // namespace varo::platform
