#pragma once
// The linear algebra of a rebuild where the recovery slices at hand are not one run of
// consecutive exponents: the matrix of the system, inverted in place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace varo::recovery {

enum class Inverted { Yes, Singular, Stopped };

// Bytes the system of `unknowns` slices takes: the one matrix, of 16-bit words.
uint64_t SystemBytes(uint64_t unknowns);

// Inverts the n x n matrix `m` (row-major, 16-bit words of GF(2^16)) in place, on up to
// `threads` threads: Gauss-Jordan elimination with row interchanges, a panel of pivots
// at a time so that each row meets a panel's pivot rows while it is in the cache.
// `going` is asked at every pivot and every block of rows; false stops it.
Inverted InvertInPlace(std::vector<uint16_t>& m, size_t n, unsigned threads, const std::function<bool()>& going);

}  // namespace varo::recovery
