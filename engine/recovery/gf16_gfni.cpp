// The bit-matrix loop of the multiply-accumulate, for many products of one input.
#include "engine/recovery/gf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARO_GF16_X86 1
#endif

namespace varo::gf16 {

#ifdef VARO_GF16_X86

// Multiplying by a constant is linear over the bits: the low and high bytes of each word
// are moved apart (low bytes in one half of each 128 bits, high bytes in the other), once
// for all outputs, and both halves go through their matrices in one instruction each.
__attribute__((target("gfni,avx2"))) void MulAddGfni(uint8_t* const* dst, const Factor* factors, size_t count,
                                                     const uint8_t* src, size_t bytes) {
  // The rearranged input is held in two buffers of this size, however long the input is. Every
  // output is brought up to date for one piece before the next piece overwrites them.
  constexpr size_t kPiece = 4096;
  // Moves the low bytes of the eight words in each 128-bit lane to its first half and the high
  // bytes to its second.
  const __m256i apart = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // The same with the halves exchanged, so that high bytes meet the high-to-low matrix and the
  // result already lies in the half for low bytes.
  const __m256i swapped = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14,  //
                                           1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
  // Undoes `apart`: result bytes 0 and 8 become the first word, 1 and 9 the second.
  const __m256i together = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                            0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  alignas(32) uint8_t a[kPiece];
  alignas(32) uint8_t b[kPiece];
  for (size_t at = 0; at < bytes; at += kPiece) {
    // 5024 bytes make pieces of 4096 and 928. `bytes` must be a multiple of 32, as the piece size
    // is, so every piece holds whole 32-byte steps and nothing runs past the end.
    const size_t length = bytes - at < kPiece ? bytes - at : kPiece;
    for (size_t i = 0; i < length; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at + i));
      _mm256_store_si256(reinterpret_cast<__m256i*>(a + i), _mm256_shuffle_epi8(v, apart));
      _mm256_store_si256(reinterpret_cast<__m256i*>(b + i), _mm256_shuffle_epi8(v, swapped));
    }
    // Two products at a time: each load of the rearranged input serves both.
    size_t o = 0;
    // Written as o + 1 < count so that a count of 0 does not wrap around. Of five factors, 0 to 3
    // go in pairs here and the last is left to the loop below.
    for (; o + 1 < count; o += 2) {
      // These are aligned loads, so the factors must lie on 32-byte boundaries, as their type
      // demands; an array placed elsewhere could fault.
      const __m256i straight0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].straight));
      const __m256i crossed0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o].crossed));
      const __m256i straight1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o + 1].straight));
      const __m256i crossed1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors[o + 1].crossed));
      uint8_t* d0 = dst[o] + at;
      uint8_t* d1 = dst[o + 1] + at;
      for (size_t i = 0; i < length; i += 32) {
        const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + i));
        // Each output byte depends on both input bytes: the low one is low-to-low of the low byte
        // XOR high-to-low of the high byte, and the high one likewise. The final 0 is a constant
        // the instruction would XOR into every byte, so it must stay 0.
        const __m256i r0 = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x, straight0, 0),
                                            _mm256_gf2p8affine_epi64_epi8(y, crossed0, 0));
        const __m256i r1 = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x, straight1, 0),
                                            _mm256_gf2p8affine_epi64_epi8(y, crossed1, 0));
        auto* out0 = reinterpret_cast<__m256i*>(d0 + i);
        auto* out1 = reinterpret_cast<__m256i*>(d1 + i);
        // The result is put back in word order before it is added, since the outputs keep the
        // ordinary layout. They are loaded and stored unaligned because callers promise no
        // alignment.
        _mm256_storeu_si256(out0, _mm256_xor_si256(_mm256_loadu_si256(out0), _mm256_shuffle_epi8(r0, together)));
        _mm256_storeu_si256(out1, _mm256_xor_si256(_mm256_loadu_si256(out1), _mm256_shuffle_epi8(r1, together)));
      }
    }
    // Runs at most once per piece, for the last factor of an odd count, with the same steps as
    // above.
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

// Both are needed: the loop mixes AVX2 shuffles with the matrix instruction, and MulAdd on this
// path falls back on the AVX2 loop.
bool HasGfni() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni"); }

#else

// Does nothing, as HasGfni keeps the path from being chosen on other processors.
void MulAddGfni(uint8_t* const*, const Factor*, size_t, const uint8_t*, size_t) {}
bool HasGfni() { return false; }

#endif

}  // namespace varo::gf16
