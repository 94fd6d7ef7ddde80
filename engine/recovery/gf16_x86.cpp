// The SSSE3, AVX2 and bit-matrix loops of the multiply-accumulate, and the choice among the paths:
// the one place that asks the processor what it has.
//
// A word's product is the sum of its four nibbles' products, each looked up in a
// 16-entry table (one for its low byte, one for its high byte). The low and high bytes
// of the words are first separated so that one byte shuffle looks up 16 or 32 nibbles.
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

__attribute__((target("avx2"))) void MulAddAvx2(uint8_t* dst, const uint8_t* src, size_t bytes,
                                                const NibbleTables& t) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  __m256i lo[4];
  __m256i hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[p])));
    hi[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[p])));
  }
  // Packing and unpacking work within each 128-bit lane, so the words come back where
  // they were without crossing lanes.
  for (size_t i = 0; i < bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    const __m256i l = _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
    const __m256i h = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    const __m256i n0 = _mm256_and_si256(l, nibble);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(l, 4), nibble);
    const __m256i n2 = _mm256_and_si256(h, nibble);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(h, 4), nibble);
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

// Multiplying by a constant is linear over the bits: the low and high bytes of each word
// are moved apart (low bytes in one half of each 128 bits, high bytes in the other), once
// for all outputs, and both halves go through their matrices in one instruction each.
__attribute__((target("gfni,avx2"))) void MulAddGfni(uint8_t* const* dst, const Factor* factors, size_t count,
                                                     const uint8_t* src, size_t bytes) {
  constexpr size_t kPiece = 4096;
  const __m256i apart = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i swapped = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14,  //
                                           1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i together = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                            0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  alignas(32) uint8_t a[kPiece];
  alignas(32) uint8_t b[kPiece];
  for (size_t at = 0; at < bytes; at += kPiece) {
    const size_t length = bytes - at < kPiece ? bytes - at : kPiece;
    for (size_t i = 0; i < length; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at + i));
      _mm256_store_si256(reinterpret_cast<__m256i*>(a + i), _mm256_shuffle_epi8(v, apart));
      _mm256_store_si256(reinterpret_cast<__m256i*>(b + i), _mm256_shuffle_epi8(v, swapped));
    }
    // Two products at a time: each load of the rearranged input serves both.
    size_t o = 0;
    for (; o + 1 < count; o += 2) {
      const __m256i straight0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].straight));
      const __m256i crossed0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].crossed));
      const __m256i straight1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o + 1].straight));
      const __m256i crossed1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o + 1].crossed));
      uint8_t* d0 = dst[o] + at;
      uint8_t* d1 = dst[o + 1] + at;
      for (size_t i = 0; i < length; i += 32) {
        const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i r0 = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x, straight0, 0),
                                            _mm256_gf2p8affine_epi64_epi8(y, crossed0, 0));
        const __m256i r1 = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x, straight1, 0),
                                            _mm256_gf2p8affine_epi64_epi8(y, crossed1, 0));
        auto* out0 = reinterpret_cast<__m256i*>(d0 + i);
        auto* out1 = reinterpret_cast<__m256i*>(d1 + i);
        _mm256_storeu_si256(out0, _mm256_xor_si256(_mm256_loadu_si256(out0), _mm256_shuffle_epi8(r0, together)));
        _mm256_storeu_si256(out1, _mm256_xor_si256(_mm256_loadu_si256(out1), _mm256_shuffle_epi8(r1, together)));
      }
    }
    for (; o < count; ++o) {
      const __m256i straight = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].straight));
      const __m256i crossed = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].crossed));
      uint8_t* d = dst[o] + at;
      for (size_t i = 0; i < length; i += 32) {
        const __m256i p =
            _mm256_gf2p8affine_epi64_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(a + i)), straight, 0);
        const __m256i q =
            _mm256_gf2p8affine_epi64_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(b + i)), crossed, 0);
        auto* out = reinterpret_cast<__m256i*>(d + i);
        _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out),
                                                  _mm256_shuffle_epi8(_mm256_xor_si256(p, q), together)));
      }
    }
  }
}

bool Supported(Path path) {
  switch (path) {
    case Path::Portable:
      return true;
    case Path::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case Path::Avx2:
      return __builtin_cpu_supports("avx2");
    case Path::Gfni:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
  }
  return false;
}

#else

void MulAddSsse3(uint8_t*, const uint8_t*, size_t, const NibbleTables&) {}
void MulAddAvx2(uint8_t*, const uint8_t*, size_t, const NibbleTables&) {}
void MulAddGfni(uint8_t* const*, const Factor*, size_t, const uint8_t*, size_t) {}
bool Supported(Path path) { return path == Path::Portable; }

#endif

Path Best() {
  if (Supported(Path::Gfni)) return Path::Gfni;
  if (Supported(Path::Avx2)) return Path::Avx2;
  if (Supported(Path::Ssse3)) return Path::Ssse3;
  return Path::Portable;
}

}  // namespace varo::gf16
