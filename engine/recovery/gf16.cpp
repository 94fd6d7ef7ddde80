/*
 * Multiplies 16-bit words in a field where adding is XOR, and adds the products of whole buffers
 * into other buffers. Single products go through logarithm tables built on first use; long runs go
 * through small tables made for one factor, which work because multiplying by a constant is linear
 * over the bits. Prepare makes such tables once per factor, and MulAdd and MulAddMany then choose
 * a loop from kPaths. Vector loops take whole blocks and portable code finishes the tail. An odd
 * last byte is left unchanged.
 */
#include "engine/recovery/gf16.h"

#include <vector>

namespace varo::gf16 {
namespace {

constexpr uint32_t kPolynomial = 0x1100B;
// The number of nonzero elements. Powers of 2 run through all of them before returning to 1, so
// exponents count modulo this.
constexpr uint32_t kOrder = 65535;

// The largest sum of two logs is 2 * 65534 = 131068, inside `exp`. Zero has no logarithm: log[0]
// is just the initial 0, so callers must deal with zero before looking it up.
struct Tables {
  std::vector<uint16_t> exp;  // 2^i for i in 0 .. 2 * kOrder, so that sums of logs need no reduction
  std::vector<uint16_t> log;
  Tables() : exp(2 * kOrder + 1), log(65536) {
    uint32_t x = 1;
    for (uint32_t i = 0; i < kOrder; ++i) {
      exp[i] = static_cast<uint16_t>(x);
      log[x] = static_cast<uint16_t>(i);
      x <<= 1;
      // Brings a doubled value back to 16 bits: 0x8000 becomes 0x10000, and the XOR leaves 0x100B.
      if (x & 0x10000) x ^= kPolynomial;
    }
    for (uint32_t i = kOrder; i <= 2 * kOrder; ++i) exp[i] = exp[i - kOrder];
  }
};

// A function-local static is built on the first call, once, even if several threads arrive
// together.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// Splits a word into its two bytes and XORs their products from two tables. Filling the tables
// takes 512 calls of Mul, which pays off only over longer runs.
void MulAddPortable(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t factor) {
  // No tables for the empty tail the vector loops leave.
  if (factor == 0 || bytes < 2) return;
  uint16_t low[256];
  uint16_t high[256];
  for (unsigned v = 0; v < 256; ++v) {
    low[v] = Mul(factor, static_cast<uint16_t>(v));
    high[v] = Mul(factor, static_cast<uint16_t>(v << 8));
  }
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t product = static_cast<uint16_t>(low[src[i]] ^ high[src[i + 1]]);
    dst[i] = static_cast<uint8_t>(dst[i] ^ (product & 0xFF));
    dst[i + 1] = static_cast<uint8_t>(dst[i + 1] ^ (product >> 8));
  }
}

}  // namespace

uint16_t Mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = T();
  // Adding logs multiplies: for 2 and 0x8000 the logs are 1 and 15, and exp[16] is 0x100B.
  return t.exp[static_cast<uint32_t>(t.log[a]) + t.log[b]];
}

// The exponent is tested first, which makes 0 to the power 0 equal 1. The product of log and
// exponent is taken in 64 bits because it can pass 32 before it is reduced.
uint16_t Pow(uint16_t a, uint32_t e) {
  if (e == 0) return 1;
  if (a == 0) return 0;
  const Tables& t = T();
  return t.exp[static_cast<uint32_t>((static_cast<uint64_t>(t.log[a]) * e) % kOrder)];
}

uint16_t Inverse(uint16_t a) {
  const Tables& t = T();
  // The logs of a and its inverse add up to kOrder. The remainder matters for a = 1, whose log is
  // 0: it gives exp[0], which is 1.
  return t.exp[(kOrder - t.log[a]) % kOrder];
}

// `index` must be below 32768; it is not checked. The exponents begin 1, 2, 4, 7, 8, so index 3
// gives 2^7 = 128.
uint16_t InputConstant(uint32_t index) {
  // The exponents n with 2^n of full order: n divisible by none of 3, 5, 17, 257. Found
  // once in order; there are 32768 of them.
  static const std::vector<uint16_t> constants = [] {
    std::vector<uint16_t> list;
    for (uint32_t n = 0; n < kOrder && list.size() < 32768; ++n)
      if (n % 3 && n % 5 && n % 17 && n % 257) list.push_back(T().exp[n]);
    return list;
  }();
  return constants[index];
}

void MulAddWords(void* dst, const void* src, size_t bytes, uint16_t factor) {
  if (factor == 0) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t product = Mul(factor, static_cast<uint16_t>(s[i] | s[i + 1] << 8));
    d[i] = static_cast<uint8_t>(d[i] ^ (product & 0xFF));
    d[i + 1] = static_cast<uint8_t>(d[i + 1] ^ (product >> 8));
  }
}

// factor * 2^j for j < 16, by doubling: the rest follows by linearity, with no table look-up.
void Columns(uint16_t factor, uint16_t (&column)[16]) {
  uint32_t x = factor;
  for (unsigned j = 0; j < 16; ++j) {
    column[j] = static_cast<uint16_t>(x);
    x <<= 1;
    if (x & 0x10000) x ^= kPolynomial;
  }
}

// Builds each nibble's product from a smaller one: v = 6 is product[4] ^ column[4 * p + 1]. Going
// up from 1 ensures the smaller entry is already there.
void NibblesFrom(const uint16_t (&column)[16], NibbleTables& tables) {
  for (unsigned p = 0; p < 4; ++p) {
    uint16_t product[16];
    product[0] = 0;
    for (unsigned v = 1; v < 16; ++v) {
      const unsigned low = v & (0u - v);  // the lowest bit set
      const unsigned bit = low == 1 ? 0 : low == 2 ? 1 : low == 4 ? 2 : 3;
      product[v] = static_cast<uint16_t>(product[v & (v - 1)] ^ column[4 * p + bit]);
    }
    for (unsigned v = 0; v < 16; ++v) {
      tables.lo[p][v] = static_cast<uint8_t>(product[v] & 0xFF);
      tables.hi[p][v] = static_cast<uint8_t>(product[v] >> 8);
    }
  }
}

void MakeNibbleTables(uint16_t factor, NibbleTables& tables) {
  uint16_t column[16];
  Columns(factor, column);
  NibblesFrom(column, tables);
}

void Prepare(uint16_t value, Factor& factor) {
  factor.value = value;
  uint16_t column[16];
  Columns(value, column);
  NibblesFrom(column, factor.nibbles);
  // Row r of a matrix (output bit r) is byte 7 - r of its word; bit c of the row takes
  // input bit c.
  const auto matrix = [&](unsigned from, unsigned to) {
    uint64_t m = 0;
    for (unsigned r = 0; r < 8; ++r) {
      uint64_t row = 0;
      // column[from + c] is the product of input bit from + c alone, so its bit to + r tells
      // whether that input bit feeds that output bit.
      for (unsigned c = 0; c < 8; ++c) row |= static_cast<uint64_t>((column[from + c] >> (to + r)) & 1u) << c;
      m |= row << (8 * (7 - r));
    }
    return m;
  };
  const uint64_t lowToLow = matrix(0, 0), highToHigh = matrix(8, 8), highToLow = matrix(8, 0),
                 lowToHigh = matrix(0, 8);
  // The same pair goes into both 128-bit halves. Its order matches the byte layout MulAddGfni
  // makes: low bytes first for `straight`, high bytes first for `crossed`.
  for (unsigned lane = 0; lane < 2; ++lane) {
    factor.straight[2 * lane] = lowToLow;
    factor.straight[2 * lane + 1] = highToHigh;
    factor.crossed[2 * lane] = highToLow;
    factor.crossed[2 * lane + 1] = lowToHigh;
  }
}

namespace {

bool Always() { return true; }

// The paths, slowest first.
constexpr PathInfo kPaths[] = {
    {Path::Portable, "portable", 2, Path::Portable, Always, nullptr},
    {Path::Ssse3, "SSSE3", 32, Path::Ssse3, HasSsse3, MulAddSsse3},
    {Path::Avx2, "AVX2", 64, Path::Avx2, HasAvx2, MulAddAvx2},
    {Path::Gfni, "GFNI", 32, Path::Avx2, HasGfni, nullptr},
};

}  // namespace

// Indexes by the enum's value, so kPaths must list the paths in the order of Path.
const PathInfo& Info(Path path) { return kPaths[static_cast<size_t>(path)]; }

bool Supported(Path path) { return Info(path).supported(); }

// The last supported entry wins, so the order of kPaths decides. Portable is always supported, so
// there is always an answer.
Path Best() {
  static const Path best = [] {
    Path found = Path::Portable;
    for (const PathInfo& info : kPaths)
      if (info.supported()) found = info.path;
    return found;
  }();
  return best;
}

void MulAdd(Path path, void* dst, const void* src, size_t bytes, const NibbleTables& tables, uint16_t factor) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (factor == 0) return;
  // Goes through `single`, so Gfni runs the AVX2 loop here. `tables` must belong to `factor`: the
  // blocks use the one, the tail the other.
  const PathInfo& info = Info(Info(path).single);
  size_t done = 0;
  if (info.mulAdd) {
    // For 100 bytes in blocks of 64, the vector loop takes 64 and the portable one 36.
    done = bytes / info.block * info.block;
    info.mulAdd(d, s, done, tables);
  }
  MulAddPortable(d + done, s + done, bytes - done, factor);
}

void MulAdd(void* dst, const void* src, size_t bytes, const NibbleTables& tables, uint16_t factor) {
  MulAdd(Best(), dst, src, bytes, tables, factor);
}

void MulAddMany(Path path, uint8_t* const* dst, const Factor* factors, size_t count, const uint8_t* src,
                size_t bytes) {
  size_t done = 0;
  if (path == Path::Gfni) {
    done = bytes / Info(path).block * Info(path).block;
    if (done) MulAddGfni(dst, factors, count, src, done);
  }
  for (size_t o = 0; o < count; ++o) {
    // Zero factors are skipped here; in the bit-matrix loop above their matrices are all zero and
    // add nothing.
    if (factors[o].value == 0) continue;
    if (path == Path::Gfni || path == Path::Portable) {
      // A short tail costs less word by word than through tables.
      if (bytes - done < 64) {
        // Fewer than 64 bytes are at most 31 whole words, against 512 products to fill the tables.
        MulAddWords(dst[o] + done, src + done, bytes - done, factors[o].value);
      } else {
        MulAddPortable(dst[o] + done, src + done, bytes - done, factors[o].value);
      }
    } else {
      // `done` is still 0 on these paths, so MulAdd takes the whole range and sees to its own
      // tail.
      MulAdd(path, dst[o], src, bytes, factors[o].nibbles, factors[o].value);
    }
  }
}

void MulAddMany(uint8_t* const* dst, const Factor* factors, size_t count, const uint8_t* src, size_t bytes) {
  MulAddMany(Best(), dst, factors, count, src, bytes);
}

}  // namespace varo::gf16
