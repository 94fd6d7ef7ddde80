// The SSSE3 loop of the multiply-accumulate. A word's product is the sum of its four
// nibbles' products, each looked up in a 16-entry table (one for its low byte, one for
// its high byte). The low and high bytes of the words are first separated so that one
// byte shuffle looks up 16 nibbles.
#include "engine/recovery/gf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARO_GF16_X86 1
#endif

namespace varo::gf16 {

#ifdef VARO_GF16_X86

__attribute__((target("ssse3"))) void MulAddSsse3(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                  const NibbleTables& t) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  __m128i lo[4];
  __m128i hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[p]));
    hi[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[p]));
  }
  for (size_t i = 0; i < bytes; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    // Low bytes of the 16 words in one register, high bytes in another.
    const __m128i l = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
    const __m128i h = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i n0 = _mm_and_si128(l, nibble);
    const __m128i n1 = _mm_and_si128(_mm_srli_epi16(l, 4), nibble);
    const __m128i n2 = _mm_and_si128(h, nibble);
    const __m128i n3 = _mm_and_si128(_mm_srli_epi16(h, 4), nibble);
    const __m128i pl = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(lo[0], n0), _mm_shuffle_epi8(lo[1], n1)),
                                     _mm_xor_si128(_mm_shuffle_epi8(lo[2], n2), _mm_shuffle_epi8(lo[3], n3)));
    const __m128i ph = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(hi[0], n0), _mm_shuffle_epi8(hi[1], n1)),
                                     _mm_xor_si128(_mm_shuffle_epi8(hi[2], n2), _mm_shuffle_epi8(hi[3], n3)));
    auto* d = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(pl, ph)));
    _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(pl, ph)));
  }
}

bool HasSsse3() { return __builtin_cpu_supports("ssse3"); }

#else

void MulAddSsse3(uint8_t*, const uint8_t*, size_t, const NibbleTables&) {}
bool HasSsse3() { return false; }

#endif

}  // namespace varo::gf16
