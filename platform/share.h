#pragma once
// Extents shared between files on file systems that allow it: a range of the output is
// made to use the very blocks of a range of the input, so that nothing is copied and no
// new space is taken.
#include <cstdint>
#include <string>

#include "platform/copy.h"

namespace varo::platform {

class Digest;

enum class ShareStatus { Shared, NotSupported, Failed };

// Makes [outOffset, outOffset + length) of `out` use the extents of that range of `in`.
// Offsets must be block-aligned; `length` too, unless the range ends where `in` does and
// reaches the end of `out`. NotSupported where these ranges cannot be shared, so that
// callers find out by trying; *error gets errno for either failure.
ShareStatus ShareRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length,
                       int* error = nullptr);

// Whether a file made in `folder` can share extents with `source`: tried with the first
// block of `source` and a temporary file that is removed again.
bool CanShareInto(const std::string& source, const std::string& folder, uint64_t blockSize);

// How much of [inOffset, inOffset + length) can be shared into `outOffset`: nothing when
// either offset is off a block boundary; all of it when the range ends both files
// (`endsBoth`); otherwise its whole blocks.
uint64_t ShareableHead(uint64_t inOffset, uint64_t outOffset, uint64_t length, bool endsBoth,
                       uint64_t blockSize);

// Whether [aOffset, aOffset + length) of `a` and [bOffset, bOffset + length) of `b` lie on
// the very same blocks of the medium, each file's dirty pages written back first: then
// what one holds the other does. A write to either after sharing moves it to blocks of its
// own for good (the old ones stay with the other), so the answer stays no once it is no.
bool SameBlocks(int a, uint64_t aOffset, int b, uint64_t bOffset, uint64_t length);

// Moves `count` bytes of `in` from `inOffset` to `out` at `outOffset` as CopyRange does,
// the first `shared` of them by sharing extents (copied instead where they cannot be
// shared). A `digest` gets every byte: the shared ones from `in`'s pages while both stand
// on the same blocks before and after the hashing, else read back from `out`; a range of
// `in` that moved off those blocks meanwhile comes back as not moved (0 bytes).
CopyResult ShareOrCopyRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t count,
                            uint64_t shared, CopyContext& context, Digest* digest = nullptr);

}  // namespace varo::platform
