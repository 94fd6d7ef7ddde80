#pragma once
// What the writer, the scan, the assessment and the rebuild of recovery data share: the
// format's limits, reads and writes at offsets that go on after EINTR, a slice's bytes
// with its padding, the pause point as a question, and a failure's outcome.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/recovery/packets.h"
#include "engine/recovery/recovery.h"
#include "platform/file.h"

namespace varo::recovery {

using par2::Hash;
// Asked at every pause point: false once the work is to end.
using Going = std::function<bool()>;

// The format numbers at most this many input slices; exponents of recovery slices are
// below the field's order.
constexpr uint64_t kMaxInputSlices = kMaxRecoveredFragments;
constexpr uint32_t kMaxRecoverySlices = 65535;
constexpr uint64_t kFirstBytes = 16384;  // the part of a file its id covers
constexpr uint64_t kStep = 256u << 10;   // bytes read between two pause points, a buffer of each thread
// Whatever stands under a set's names is opened so: a FIFO or a device never makes a run wait.
constexpr unsigned kReadMode =
    platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly;

// Threads to use: `asked`, or one per core up to 16.
unsigned Threads(unsigned asked);
// Reads up to `count` bytes at `offset`; the bytes read (fewer at the end), -1 on error.
int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset);
bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset);

inline uint64_t Ceil(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }
inline uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }
inline size_t Pad64(uint64_t n) { return static_cast<size_t>((n + 63) & ~uint64_t{63}); }

// Reads bytes [at, at + width) of the slice that begins `sliceStart` bytes into a file of
// `length` bytes that starts at `base` in `fd`; past the file's end, zeros. The bytes
// read from the file, or -1.
int64_t ReadSliceChunk(int fd, uint64_t base, uint64_t length, uint64_t sliceStart, uint64_t at, size_t width,
                       uint8_t* buffer);

// MD5 of bytes [from, to) of fd; false when they cannot be read or the work is to end.
bool Md5Range(int fd, uint64_t from, uint64_t to, std::vector<uint8_t>& buffer, Hash& sum, const Going& going);
// The MD5 of slice `s` (zero-padded to `sliceSize`) of a file of `length` bytes.
bool SliceMd5(int fd, uint64_t length, uint64_t s, uint64_t sliceSize, std::vector<uint8_t>& buffer, Hash& sum,
              const Going& going);

// The pause point of `hooks` as a question.
Going GoingFor(const RecoveryHooks& hooks);
// The outcome of a failure, its text with the prefix and without.
RecoveryOutcome Failed(int code, std::string text);

}  // namespace varo::recovery
