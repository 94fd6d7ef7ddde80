#pragma once
// SHA-256 and MD5 of a byte stream, fed in pieces, and CRC-32.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace varo::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t length);
  // Feeds `length` zero bytes (a hole of a sparse file).
  void UpdateZeros(uint64_t length);
  // The digest as 64 lower-case hexadecimal digits; the object starts afresh after it.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// MD5, for the recovery files' packet and slice checksums.
class Md5 {
 public:
  using Digest = std::array<unsigned char, 16>;
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t length);
  void UpdateZeros(uint64_t length);
  // The raw digest; the object starts afresh after it.
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// CRC-32 (the one of Ethernet and zip) of `length` bytes, continuing from `crc` (0 to begin).
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

}  // namespace varo::platform
