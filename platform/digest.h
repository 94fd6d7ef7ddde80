#pragma once
// SHA-256 of a byte stream, fed in pieces.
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

}  // namespace varo::platform
