#pragma once
// The data copy: moves a range of one open file into another, in the kernel where the
// system allows it, otherwise through one bounded buffer, with a pause point at every step.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/thread.h"

namespace varo::platform {
class Digest;
}

namespace varo::platform {

// Most bytes moved between two pause points.
constexpr uint64_t kCopyStep = 4ull << 20;
// Size of the user-space buffer when the kernel copy is refused.
constexpr size_t kCopyBufferSize = 1u << 20;
// Buffer of streams that copy through user space by choice: several of them writing
// into one file interleave best in small pieces.
constexpr size_t kSharedOutputBufferSize = 256u << 10;

// Per-thread state of the copy: the fallback buffer (allocated on first need) and
// whether the kernel has refused in-kernel copies for this pair of files.
class CopyContext {
 public:
  // Without `useKernel` every copy goes through the buffer, of `bufferSize` bytes.
  CopyContext(PauseGate* gate, std::atomic<uint64_t>* progress, bool useKernel = true,
              size_t bufferSize = kCopyBufferSize)
      : m_kernelRefused(!useKernel), m_gate(gate), m_progress(progress), m_bufferSize(bufferSize) {}
  ~CopyContext();
  CopyContext(const CopyContext&) = delete;
  CopyContext& operator=(const CopyContext&) = delete;

  PauseGate* Gate() const { return m_gate; }
  void AddProgress(uint64_t bytes) const;
  // Null when the buffer cannot be allocated.
  char* Buffer();
  size_t BufferSize() const { return m_bufferSize; }
  // Whether what is copied is to be written back to the disk as it goes, so that a flush
  // at the end finds little left to do.
  void SetWriteback(bool on) { m_writeback = on; }
  bool Writeback() const { return m_writeback; }
  bool m_kernelRefused;

 private:
  PauseGate* m_gate;
  std::atomic<uint64_t>* m_progress;
  size_t m_bufferSize;
  char* m_buffer = nullptr;
  bool m_writeback = false;
};

enum class CopyStatus { Ok, ReadFailed, WriteFailed, NoBuffer, Cancelled };

struct CopyResult {
  uint64_t bytes = 0;  // moved, holes included
  CopyStatus status = CopyStatus::Ok;
  int error = 0;       // errno of a failed read or write
};

// Moves up to `count` bytes of `in` from `inOffset` to `out` at `outOffset`; fewer only
// where `in` ends. Holes of a sparse `in` are not read: they stay holes in `out`, which
// is extended to the end of what was moved. Whoever fills one `out` from several threads
// sizes it first, since that extension would race with a write further on.
// With a `digest`, every byte moved is fed to it in order, holes as zeros: what went
// through the buffer from the buffer, what the kernel moved by reading it back from
// `out`'s range, from the page cache as a rule (so that the kernel may still share
// extents instead of copying): `in` may be rewritten after the copy, `out` holds what
// it holds. Where `out` cannot be read, the copy goes through the buffer. A `second`
// digest is fed the same bytes.
CopyResult CopyRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t count,
                     CopyContext& context, Digest* digest = nullptr, Digest* second = nullptr);

// Feeds up to `count` bytes of `in` from `offset` to `digest`, with a pause point at
// every step; fewer only where `in` ends. A `second` digest is fed the same bytes.
CopyResult HashRange(int in, uint64_t offset, uint64_t count, CopyContext& context, Digest& digest,
                     Digest* second = nullptr);

// Standard input and output as streams (pipes, terminals): no offsets. Each waits in
// short steps, so that a stream that stalls still answers a cancel at `gate`.
// Reads what the stream has, up to `count` bytes, into `buffer`: 0 bytes at its end.
CopyResult ReadStream(int in, char* buffer, size_t count, PauseGate* gate);
// Writes all `count` bytes; a reader that went away is WriteFailed with EPIPE.
CopyResult WriteStream(int out, const char* data, size_t count, PauseGate* gate);
// Moves `count` bytes of the file `in` from `offset` onto the stream `out` through the
// context's buffer; fewer only where `in` ends.
CopyResult CopyToStream(int in, uint64_t offset, int out, uint64_t count, CopyContext& context);

}  // namespace varo::platform
