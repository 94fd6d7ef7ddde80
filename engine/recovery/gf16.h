#pragma once
// Arithmetic in GF(2^16) with the field polynomial 0x1100B, and the multiply-accumulate
// over little-endian 16-bit words that recovery data is made of.
#include <cstddef>
#include <cstdint>

namespace varo::gf16 {

uint16_t Mul(uint16_t a, uint16_t b);
// a to the power e (0 to the power 0 is 1).
uint16_t Pow(uint16_t a, uint32_t e);
// The multiplicative inverse; a must not be 0.
uint16_t Inverse(uint16_t a);
// The constant of input slice `index` (from 0): the index-th power of 2 of order 65535.
uint16_t InputConstant(uint32_t index);

// The vector paths, each in a file of its own.
enum class Path { Portable, Ssse3, Avx2, Gfni };

// The nibble tables of a factor: product of nibble value v at position p (bits 4p .. 4p+3
// of a word) is lo[p][v] | hi[p][v] << 8.
struct NibbleTables;
struct Factor;

// What a path offers. Its loop takes `block` bytes at a time, the rest going word by word
// through the portable loop; the data need no alignment (the loops load unaligned; the
// tables are aligned by their type). `single` is the path a lone product takes: the
// bit-matrix loop pays only where one input serves many products.
struct PathInfo {
  Path path;
  const char* name;
  size_t block;
  Path single;
  bool (*supported)();
  void (*mulAdd)(uint8_t* dst, const uint8_t* src, size_t bytes, const NibbleTables& tables);  // one product
};
const PathInfo& Info(Path path);
bool Supported(Path path);
// The best path this processor has: chosen here, once, for every caller.
Path Best();

struct NibbleTables {
  alignas(32) uint8_t lo[4][16];
  alignas(32) uint8_t hi[4][16];
};
void MakeNibbleTables(uint16_t factor, NibbleTables& tables);

// dst ^= factor * src one word at a time, for a few words.
void MulAddWords(void* dst, const void* src, size_t bytes, uint16_t factor);
// dst ^= factor * src over `bytes` bytes (even), with the factor's tables made
// beforehand, on `path` or the best one.
void MulAdd(Path path, void* dst, const void* src, size_t bytes, const NibbleTables& tables, uint16_t factor);
void MulAdd(void* dst, const void* src, size_t bytes, const NibbleTables& tables, uint16_t factor);

// A factor made ready for every path: its nibble tables, and the four 8x8 bit matrices of
// its product (low byte to low, high to high; high to low, low to high) as the bit-matrix
// instructions take them, two per 128 bits.
struct Factor {
  uint16_t value = 0;
  NibbleTables nibbles;
  alignas(32) uint64_t straight[4];
  alignas(32) uint64_t crossed[4];
};
void Prepare(uint16_t value, Factor& factor);

// dst[o] ^= factors[o] * src for o < count, over `bytes` bytes (even), on the best path:
// the input is read and rearranged once for all its products.
void MulAddMany(uint8_t* const* dst, const Factor* factors, size_t count, const uint8_t* src, size_t bytes);
void MulAddMany(Path path, uint8_t* const* dst, const Factor* factors, size_t count, const uint8_t* src,
                size_t bytes);

// The processor-specific loops, each over a whole number of its path's blocks, and
// whether the processor has them (never, where this builds for another processor).
void MulAddSsse3(uint8_t* dst, const uint8_t* src, size_t bytes, const NibbleTables& tables);
bool HasSsse3();
void MulAddAvx2(uint8_t* dst, const uint8_t* src, size_t bytes, const NibbleTables& tables);
bool HasAvx2();
void MulAddGfni(uint8_t* const* dst, const Factor* factors, size_t count, const uint8_t* src, size_t bytes);
bool HasGfni();

}  // namespace varo::gf16
