// Eight MD5 chains in the eight 32-bit lanes of AVX2 registers.
#include "engine/recovery/md5_lanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace varo::md5 {

// Advances columns first to first + 7 of the state by `blocks` blocks. The data array is not
// shifted by first: data[0] belongs to column first. All eight pointers must be readable for 64 *
// blocks bytes, so a caller with fewer messages has to repeat one.
__attribute__((target("avx2"))) void BlocksAvx2(uint32_t (*state)[24], size_t first, const uint8_t* const* data,
                                                size_t blocks) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[0][first]));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[1][first]));
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[2][first]));
  __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[3][first]));
  const __m256i ones = _mm256_set1_epi32(-1);
  for (size_t k = 0; k < blocks; ++k) {
    // Word i of the eight blocks side by side: 8x8 transposes of 32 bytes from each.
    __m256i w[16];
    for (size_t j = 0; j < 2; ++j) {
      const size_t at = 64 * k + 32 * j;
      __m256i r[8];
      for (size_t l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[l] + at));
      __m256i t[8], u[8];
      for (size_t p = 0; p < 4; ++p) {
        // Unpacking works within 128-bit halves. For j = 0, t[0] holds words 0 and 1 of messages 0
        // and 1, then their words 4 and 5 in the upper half.
        t[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
        t[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
      }
      for (size_t h = 0; h < 2; ++h) {
        // Now u[0] has word 0 of messages 0 to 3 below and word 4 above; u[4] has the same for
        // messages 4 to 7.
        u[4 * h] = _mm256_unpacklo_epi64(t[4 * h], t[4 * h + 2]);
        u[4 * h + 1] = _mm256_unpackhi_epi64(t[4 * h], t[4 * h + 2]);
        u[4 * h + 2] = _mm256_unpacklo_epi64(t[4 * h + 1], t[4 * h + 3]);
        u[4 * h + 3] = _mm256_unpackhi_epi64(t[4 * h + 1], t[4 * h + 3]);
      }
      for (size_t i = 0; i < 4; ++i) {
        // 0x20 joins the two lower halves and 0x31 the two upper ones, so u[0] and u[4] give w[0]
        // and w[4], each in message order.
        w[8 * j + i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x20);
        w[8 * j + 4 + i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x31);
      }
    }
    // MD5 adds the state from before the block to the result of its steps, so it is kept here.
    const __m256i sa = a, sb = b, sc = c, sd = d;
#define F(x, y, z) _mm256_xor_si256(z, _mm256_and_si256(x, _mm256_xor_si256(y, z)))
#define G(x, y, z) _mm256_xor_si256(y, _mm256_and_si256(z, _mm256_xor_si256(x, y)))
#define H(x, y, z) _mm256_xor_si256(_mm256_xor_si256(x, y), z)
#define I(x, y, z) _mm256_xor_si256(y, _mm256_or_si256(x, _mm256_xor_si256(z, ones)))
// Pastes a u onto the constant so that it is an unsigned literal before the cast to int. The
// rotation is built from two shifts, as AVX2 has no 32-bit rotate.
#define STEP(f, a, b, c, d, m, k, s)                                                                            \
  {                                                                                                            \
    const __m256i t = _mm256_add_epi32(_mm256_add_epi32(a, f(b, c, d)),                                        \
                                       _mm256_add_epi32(w[m], _mm256_set1_epi32(static_cast<int>(k##u))));     \
    a = _mm256_add_epi32(b, _mm256_or_si256(_mm256_slli_epi32(t, s), _mm256_srli_epi32(t, 32 - s)));           \
  }
#include "engine/recovery/md5_steps.h"
#undef STEP
#undef F
#undef G
#undef H
#undef I
    a = _mm256_add_epi32(a, sa);
    b = _mm256_add_epi32(b, sb);
    c = _mm256_add_epi32(c, sc);
    d = _mm256_add_epi32(d, sd);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[0][first]), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[1][first]), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[2][first]), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[3][first]), d);
}

}  // namespace varo::md5

#else

namespace varo::md5 {
// Keeps the symbol that Lanes::Blocks refers to on other processors, with the same eight-column
// contract.
void BlocksAvx2(uint32_t (*state)[24], size_t first, const uint8_t* const* data, size_t blocks) {
  BlocksPortable(state, first, 8, data, blocks);
}
}  // namespace varo::md5

#endif
