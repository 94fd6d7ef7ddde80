// The portable loop, the choice among the loops, and the end of each message.
#include "engine/recovery/md5_lanes.h"

#include <algorithm>
#include <cstring>

namespace varo::md5 {
namespace {

// The starting values of a, b, c and d that MD5 prescribes.
constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters.
inline uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Two chains in one loop fill each other's idle cycles: one alone waits on its latency.
template <size_t N>
void Chains(uint32_t (*state)[24], size_t first, const uint8_t* const* data, size_t blocks) {
  uint32_t a[N], b[N], c[N], d[N];
  for (size_t l = 0; l < N; ++l) {
    a[l] = state[0][first + l];
    b[l] = state[1][first + l];
    c[l] = state[2][first + l];
    d[l] = state[3][first + l];
  }
  for (size_t k = 0; k < blocks; ++k) {
    uint32_t w[N][16];
    for (size_t l = 0; l < N; ++l)
      for (size_t i = 0; i < 16; ++i) w[l][i] = Word(data[l] + 64 * k + 4 * i);
    uint32_t sa[N], sb[N], sc[N], sd[N];
    for (size_t l = 0; l < N; ++l) {
      sa[l] = a[l];
      sb[l] = b[l];
      sc[l] = c[l];
      sd[l] = d[l];
    }
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step runs for all N lanes before the next step begins, which is what interleaves the
// independent chains.
#define STEP(f, a, b, c, d, m, k, s) \
  for (size_t l = 0; l < N; ++l) a[l] = b[l] + Rotl(a[l] + f(b[l], c[l], d[l]) + w[l][m] + k, s);
#include "engine/recovery/md5_steps.h"
#undef STEP
#undef F
#undef G
#undef H
#undef I
    for (size_t l = 0; l < N; ++l) {
      a[l] += sa[l];
      b[l] += sb[l];
      c[l] += sc[l];
      d[l] += sd[l];
    }
  }
  for (size_t l = 0; l < N; ++l) {
    state[0][first + l] = a[l];
    state[1][first + l] = b[l];
    state[2][first + l] = c[l];
    state[3][first + l] = d[l];
  }
}

}  // namespace

// Takes the lanes in pairs and an odd last one alone: a count of 5 runs as 2, 2 and 1.
void BlocksPortable(uint32_t (*state)[24], size_t first, size_t count, const uint8_t* const* data,
                    size_t blocks) {
  size_t l = 0;
  for (; l + 2 <= count; l += 2) Chains<2>(state, first + l, data + l, blocks);
  if (l < count) Chains<1>(state, first + l, data + l, blocks);
}

// A path the processor lacks falls back to the portable loop, so Blocks can rely on m_path without
// asking again.
Lanes::Lanes(size_t count, Path path) : m_path(Supported(path) ? path : Path::Portable), m_count(count) {
  // Fills the spare columns too, since a vector loop wider than the lanes left loads them.
  for (size_t k = 0; k < 4; ++k) std::fill(std::begin(m_state[k]), std::end(m_state[k]), kInit[k]);
}

void Lanes::Blocks(const uint8_t* const* data, size_t blocks) {
  // The widest loop the lanes left fill more than half of; the rest by narrower ones.
  const uint8_t* padded[8];
  // With 13 lanes on AVX2, the first round takes 8 and the second takes the last 5, again at width
  // 8. With 11, the remaining 3 go through the four-lane loop; with 10, the remaining 2 through
  // the portable one.
  for (size_t first = 0; first < m_count;) {
    const size_t left = m_count - first;
    size_t width = left >= 2 ? 2 : 1;
    if (m_path == Path::Avx2 && left > 4) width = 8;
    else if (m_path != Path::Portable && left > 2) width = 4;
    if (width <= 2) {
      BlocksPortable(m_state, first, width, data + first, blocks);
    } else {
      // Places beyond the last lane reread its data, so that every pointer is valid. Their results
      // land in columns from m_count on, which no digest uses.
      for (size_t l = 0; l < width; ++l) padded[l] = data[first + std::min(l, left - 1)];
      if (width == 8) BlocksAvx2(m_state, first, padded, blocks);
      else BlocksSse2(m_state, first, padded, blocks);
    }
    first += std::min(width, left);
  }
}

// Completes the carried block first, then hashes whole blocks straight from the input and carries
// the rest. With 60 bytes carried and 200 fed, 4 complete a block, 192 go through as three blocks
// and 4 are carried.
void Lanes::Update(const uint8_t* const* data, size_t length) {
  m_length += length;
  const uint8_t* at[kMaxLanes];
  for (size_t l = 0; l < m_count; ++l) at[l] = data[l];
  if (m_carried) {
    const size_t take = std::min(length, 64 - m_carried);
    for (size_t l = 0; l < m_count; ++l) {
      std::memcpy(m_carry[l] + m_carried, at[l], take);
      at[l] += take;
    }
    m_carried += take;
    length -= take;
    // The input ran out before the block was full; it waits in m_carry for the next call.
    if (m_carried < 64) return;
    const uint8_t* carry[kMaxLanes];
    for (size_t l = 0; l < m_count; ++l) carry[l] = m_carry[l];
    Blocks(carry, 1);
    m_carried = 0;
  }
  if (length >= 64) {
    Blocks(at, length / 64);
    for (size_t l = 0; l < m_count; ++l) at[l] += length / 64 * 64;
    length %= 64;
  }
  for (size_t l = 0; l < m_count; ++l) std::memcpy(m_carry[l], at[l], length);
  m_carried = length;
}

// The carried count is shared by all lanes, so away from a block boundary the old message's
// carried bytes would enter the new one.
void Lanes::Restart(size_t lane) {
  for (size_t k = 0; k < 4; ++k) m_state[k][lane] = kInit[k];
  m_start[lane] = m_length;
}

Raw Lanes::Digest(size_t lane) const {
  // Works on a copy of the lane's chain, so padding never reaches m_state. It has 24 columns only
  // to fit BlocksPortable; column 0 alone is used.
  uint32_t state[4][24];
  for (size_t k = 0; k < 4; ++k) state[k][0] = m_state[k][lane];
  uint8_t tail[128] = {};
  std::memcpy(tail, m_carry[lane], m_carried);
  tail[m_carried] = 0x80;
  // The 0x80 byte and the 8-byte length must fit after the carried bytes: 55 + 1 + 8 fills one
  // block exactly, while 56 needs a second.
  const size_t blocks = m_carried < 56 ? 1 : 2;
  // Counts from the lane's last Restart: a lane restarted at 128 with m_length now 138 has 10
  // bytes, hence 80 bits.
  const uint64_t bits = (m_length - m_start[lane]) * 8;
  for (size_t i = 0; i < 8; ++i) tail[64 * blocks - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  const uint8_t* data[1] = {tail};
  BlocksPortable(state, 0, 1, data, blocks);
  Raw raw;
  for (size_t k = 0; k < 4; ++k)
    for (size_t i = 0; i < 4; ++i) raw[4 * k + i] = static_cast<uint8_t>(state[k][0] >> (8 * i));
  return raw;
}

}  // namespace varo::md5

namespace varo::md5 {

bool Supported(Path path) {
#if defined(__x86_64__) || defined(__i386__)
  switch (path) {
    case Path::Portable: return true;
    case Path::Sse2: return __builtin_cpu_supports("sse2");
    case Path::Avx2: return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return path == Path::Portable;
#endif
}

Path Best() {
  // Widest first, because a processor with AVX2 also has SSE2.
  if (Supported(Path::Avx2)) return Path::Avx2;
  if (Supported(Path::Sse2)) return Path::Sse2;
  return Path::Portable;
}

}  // namespace varo::md5
