#include "platform/share.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "platform/temp_file.h"

namespace varo::platform {

ShareStatus ShareRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length, int* error) {
  const int result = Sys().clone_range(in, static_cast<off_t>(inOffset), out, static_cast<off_t>(outOffset),
                                       static_cast<off_t>(length));
  if (result == 0) return ShareStatus::Shared;
  const int cause = errno;
  if (error) *error = cause;
  // These causes let the caller copy instead; others, such as EIO or ENOSPC, count as real
  // failures.
  switch (cause) {
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case ENOTTY:
    case ENOSYS:
    case EXDEV:
    case EINVAL:
    case EPERM:
    case EBADF:
    case ETXTBSY:
      return ShareStatus::NotSupported;
    default:
      return ShareStatus::Failed;
  }
}

bool CanShareInto(const std::string& source, const std::string& folder, uint64_t blockSize) {
  if (blockSize == 0) return false;
  File in;
  uint64_t length = 0;
  if (!in.Open(source, File::modeRead) || !in.GetLength(length) || length == 0) return false;
  // A temporary like the workers', so that one left by a killed run is cleared away as theirs are.
  TempFile out;
  if (out.Create(folder, Durability::Cached) != 0) return false;
  // A source shorter than a block is shared up to its end, where an unaligned length is allowed:
  // 100 bytes with 4096-byte blocks tries 100.
  const bool shared = ShareRange(in.Handle(), 0, out.Handle(), 0, std::min(length, blockSize)) == ShareStatus::Shared;
  out.Discard();
  return shared;
}

uint64_t ShareableHead(uint64_t inOffset, uint64_t outOffset, uint64_t length, bool endsBoth,
                       uint64_t blockSize) {
  if (blockSize == 0 || inOffset % blockSize != 0 || outOffset % blockSize != 0) return 0;
  // With 4096-byte blocks, 10000 bytes give 8192, leaving a tail of 1808; if the range ends both
  // files, all 10000 qualify.
  return endsBoth ? length : length - length % blockSize;
}

CopyResult ShareOrCopyRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t count,
                            uint64_t shared, CopyContext& context, Digest* digest) {
  CopyResult result;
  shared = std::min(shared, count);
  if (shared > 0) {
    if (context.Gate() && !context.Gate()->Wait()) {
      result.status = CopyStatus::Cancelled;
      return result;
    }
    int error = 0;
    switch (ShareRange(in, inOffset, out, outOffset, shared, &error)) {
      case ShareStatus::Shared:
        if (digest) {
          // `out`'s pages are not in the cache, `in`'s usually are. Where both stand on
          // the same blocks, `in`'s bytes are `out`'s; if `in` still does once hashed,
          // nothing was written to it meanwhile (that would have moved it), so what was
          // hashed is what `out` holds.
          if (SameBlocks(in, inOffset, out, outOffset, shared)) {
            result = HashRange(in, inOffset, shared, context, *digest);
            if (result.status != CopyStatus::Ok) return result;
            if (result.bytes < shared || !SameBlocks(in, inOffset, out, outOffset, shared)) {
              result.bytes = 0;
              return result;
            }
            break;
          }
          // The output's range read back, which now holds what it holds for good (`in`
          // may be rewritten meanwhile); the data is never written through here, so
          // the extents stay shared.
          result = HashRange(out, outOffset, shared, context, *digest);
          if (result.status == CopyStatus::ReadFailed && result.error == EBADF && result.bytes == 0) {
            // `out` cannot be read back: the range is copied through the buffer instead.
            context.m_kernelRefused = true;
            return CopyRange(in, inOffset, out, outOffset, count, context, digest);
          }
          if (result.status == CopyStatus::ReadFailed) result.status = CopyStatus::WriteFailed;
          if (result.status != CopyStatus::Ok) return result;
          if (result.bytes < shared) {
            result.status = CopyStatus::WriteFailed;
            result.error = EIO;
            return result;
          }
        } else {
          context.AddProgress(shared);
          result.bytes = shared;
        }
        break;
      case ShareStatus::NotSupported:
        shared = 0;
        break;
      case ShareStatus::Failed:
        result.status = CopyStatus::WriteFailed;
        result.error = error;
        return result;
    }
  }
  CopyResult rest = CopyRange(in, inOffset + shared, out, outOffset + shared, count - shared, context, digest);
  rest.bytes += shared;
  return rest;
}

}  // namespace varo::platform
