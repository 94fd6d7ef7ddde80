#pragma once
// MD5 of several messages side by side, one in each lane of the vector registers: one
// message's chain cannot go faster than its latency allows, independent ones can. The
// lanes are fed the same number of bytes at a time (the fragments of a set, or their
// slices, are messages of one length).
#include <array>
#include <cstddef>
#include <cstdint>

namespace varo::md5 {

using Raw = std::array<unsigned char, 16>;

// The loops; Lanes takes the best the processor has.
enum class Path { Portable, Sse2, Avx2 };
bool Supported(Path path);
Path Best();

constexpr size_t kMaxLanes = 16;

class Lanes {
 public:
  explicit Lanes(size_t count, Path path = Best());
  size_t Count() const { return m_count; }
  uint64_t Length() const { return m_length; }
  // Feeds `length` bytes of each lane's message, lane l's at data[l].
  void Update(const uint8_t* const* data, size_t length);
  // The digest of what lane `lane` has been fed so far; the lanes go on unchanged.
  Raw Digest(size_t lane) const;
  // Starts lane `lane` afresh; only where all lanes stand at a whole block.
  void Restart(size_t lane);

 private:
  void Blocks(const uint8_t* const* data, size_t blocks);

  Path m_path;
  size_t m_count;
  // Room for the widest loop's lanes beyond the last one in use.
  static constexpr size_t kRoom = kMaxLanes + 8;
  alignas(32) uint32_t m_state[4][kRoom];
  uint8_t m_carry[kMaxLanes][64];  // each lane's bytes short of a block, the same count in all
  size_t m_carried = 0;
  uint64_t m_length = 0;
  uint64_t m_start[kMaxLanes] = {};  // where each lane's message began
};

// The loops over `blocks` 64-byte blocks of consecutive lanes' messages: the words a, b,
// c, d of the first lane at state[0..3][0], the next lane's at [1], and so on. The
// vector ones are defined where the processor has them.
void BlocksPortable(uint32_t (*state)[24], size_t first, size_t count, const uint8_t* const* data,
                    size_t blocks);
void BlocksSse2(uint32_t (*state)[24], size_t first, const uint8_t* const* data, size_t blocks);  // 4 lanes
void BlocksAvx2(uint32_t (*state)[24], size_t first, const uint8_t* const* data, size_t blocks);  // 8 lanes

}  // namespace varo::md5
