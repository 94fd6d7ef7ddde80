// Four MD5 chains in the four 32-bit lanes of SSE2 registers.
#include "engine/recovery/md5_lanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace varo::md5 {

// Reads the chains of columns first to first + 3, runs every block through them and writes them
// back once at the end. As in the eight-lane loop, data is indexed from 0 whatever first is, and
// all four pointers must be readable for 64 * blocks bytes. The unaligned loads and stores put no
// demand on first or on the callers' buffers.
__attribute__((target("sse2"))) void BlocksSse2(uint32_t (*state)[24], size_t first, const uint8_t* const* data,
                                                size_t blocks) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0][first]));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[1][first]));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[2][first]));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[3][first]));
  const __m128i ones = _mm_set1_epi32(-1);
  for (size_t k = 0; k < blocks; ++k) {
    // Word i of the four blocks side by side: 4x4 transposes of 16 bytes from each.
    __m128i w[16];
    // Each round turns 16 bytes of every message into four words: j = 1 reads bytes 16 to 31 of
    // the block and fills w[4] to w[7].
    for (size_t j = 0; j < 4; ++j) {
      const size_t at = 64 * k + 16 * j;
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[0] + at));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[1] + at));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[2] + at));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[3] + at));
      // For j = 0, t0 is word 0 of messages 0 and 1, then word 1 of both; t1 is the same for
      // messages 2 and 3. Joining their low halves gives w[0], the high halves w[1].
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
      const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
      w[4 * j] = _mm_unpacklo_epi64(t0, t1);
      w[4 * j + 1] = _mm_unpackhi_epi64(t0, t1);
      w[4 * j + 2] = _mm_unpacklo_epi64(t2, t3);
      w[4 * j + 3] = _mm_unpackhi_epi64(t2, t3);
    }
    const __m128i sa = a, sb = b, sc = c, sd = d;
// F takes the bits of y where x is set and those of z elsewhere, with one operation fewer than the
// textbook form. G is the same choice steered by z.
#define F(x, y, z) _mm_xor_si128(z, _mm_and_si128(x, _mm_xor_si128(y, z)))
#define G(x, y, z) _mm_xor_si128(y, _mm_and_si128(z, _mm_xor_si128(x, y)))
#define H(x, y, z) _mm_xor_si128(_mm_xor_si128(x, y), z)
#define I(x, y, z) _mm_xor_si128(y, _mm_or_si128(x, _mm_xor_si128(z, ones)))
// The temporary t is needed because both shifts of the rotation read the full sum before a is
// overwritten. The braces keep each step's t apart from the next one's.
#define STEP(f, a, b, c, d, m, k, s)                                                                            \
  {                                                                                                            \
    const __m128i t = _mm_add_epi32(_mm_add_epi32(a, f(b, c, d)),                                              \
                                    _mm_add_epi32(w[m], _mm_set1_epi32(static_cast<int>(k##u))));              \
    a = _mm_add_epi32(b, _mm_or_si128(_mm_slli_epi32(t, s), _mm_srli_epi32(t, 32 - s)));                       \
  }
#include "engine/recovery/md5_steps.h"
#undef STEP
#undef F
#undef G
#undef H
#undef I
    // Lanewise addition wraps modulo 2^32, as MD5 requires, and no carry passes into the
    // neighbouring message.
    a = _mm_add_epi32(a, sa);
    b = _mm_add_epi32(b, sb);
    c = _mm_add_epi32(c, sc);
    d = _mm_add_epi32(d, sd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0][first]), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[1][first]), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[2][first]), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[3][first]), d);
}

}  // namespace varo::md5

#else

namespace varo::md5 {
// Runs the four columns as two portable pairs, giving the same state as the vector loop would.
void BlocksSse2(uint32_t (*state)[24], size_t first, const uint8_t* const* data, size_t blocks) {
  BlocksPortable(state, first, 4, data, blocks);
}
}  // namespace varo::md5

#endif
