// The AVX2 loop of the multiply-accumulate: the SSSE3 loop's nibble look-ups, 32 at a time.
#include "engine/recovery/gf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARO_GF16_X86 1
#endif

namespace varo::gf16 {

#ifdef VARO_GF16_X86

// `bytes` must be a multiple of 64: a partial block would be read and written past its end. The
// attribute lets the compiler use AVX2 in this function alone, so HasAvx2 must be true before it
// is called.
__attribute__((target("avx2"))) void MulAddAvx2(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                const NibbleTables& t) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  __m256i lo[4];
  __m256i hi[4];
  // The byte shuffle looks up within each 128-bit lane, so both lanes need a copy of the table.
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[p])));
    hi[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[p])));
  }
  // Packing and unpacking work within each 128-bit lane, so the words come back where
  // they were without crossing lanes.
  for (size_t i = 0; i < bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    // Masking or shifting first keeps every word at 255 or less, so the saturating pack changes no
    // value.
    const __m256i l = _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
    const __m256i h = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    const __m256i n0 = _mm256_and_si256(l, nibble);
    // There is no shift for single bytes; the mask drops the bits that the 16-bit shift brings in
    // from the neighbouring byte.
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(l, 4), nibble);
    const __m256i n2 = _mm256_and_si256(h, nibble);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(h, 4), nibble);
    // For the word 0x1234 the nibbles n0 to n3 are 4, 3, 2 and 1, and the XOR of their four
    // entries is the product's low byte.
    const __m256i pl =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(lo[0], n0), _mm256_shuffle_epi8(lo[1], n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(lo[2], n2), _mm256_shuffle_epi8(lo[3], n3)));
    const __m256i ph =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(hi[0], n0), _mm256_shuffle_epi8(hi[1], n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(hi[2], n2), _mm256_shuffle_epi8(hi[3], n3)));
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(pl, ph)));
    _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(pl, ph)));
  }
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

#else

// Lets the table of paths link on other processors; HasAvx2 keeps the path from being chosen.
void MulAddAvx2(uint8_t*, const uint8_t*, size_t, const NibbleTables&) {}
bool HasAvx2() { return false; }

#endif

}  // namespace varo::gf16
