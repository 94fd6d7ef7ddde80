#include "platform/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/digest.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo::platform {

CopyContext::~CopyContext() {
  if (m_buffer) Sys().free(m_buffer);
}

void CopyContext::AddProgress(uint64_t bytes) const {
  if (m_progress) m_progress->fetch_add(bytes, std::memory_order_relaxed);
}

char* CopyContext::Buffer() {
  if (!m_buffer) m_buffer = static_cast<char*>(Sys().alloc(m_bufferSize));
  return m_buffer;
}

namespace {

// Started every so often: the cheapest way measured to have the data on the disk soon
// after the copy ends.
constexpr uint64_t kWritebackStep = 8ull << 20;

// Errors by which the kernel declines an in-kernel copy for these two files.
bool KernelRefuses(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// Hashes [pos, pos + count) of `fd` by reading it back, from the page cache as a rule.
// Not through a mapping: a file cut by another process meanwhile would fault there
// (SIGBUS); a read just comes back short. `failure` is how a failed read is told.
bool HashBack(int fd, uint64_t pos, uint64_t count, CopyContext& context, Digest& digest, CopyResult& result,
              CopyStatus failure = CopyStatus::ReadFailed, uint64_t* hashed = nullptr, Digest* second = nullptr) {
  char* buffer = context.Buffer();
  if (!buffer) {
    result.status = CopyStatus::NoBuffer;
    result.error = ENOMEM;
    return false;
  }
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, context.BufferSize()));
    ssize_t got = Sys().pread(fd, buffer, want, static_cast<off_t>(pos));
    if (got <= 0) {
      // Nothing where data was just moved: the file was cut meanwhile.
      result.status = failure;
      result.error = got < 0 ? errno : EIO;
      return false;
    }
    digest.Update(buffer, static_cast<size_t>(got));
    if (second) second->Update(buffer, static_cast<size_t>(got));
    if (hashed) *hashed += static_cast<uint64_t>(got);
    pos += static_cast<uint64_t>(got);
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

// Moves up to `count` bytes through the buffer; 0 only at the end of `in`.
int64_t BufferedStep(int in, uint64_t pos, int out, uint64_t outPos, uint64_t count, CopyContext& context,
                     CopyResult& result, Digest* digest, Digest* second) {
  char* buffer = context.Buffer();
  if (!buffer) {
    result.status = CopyStatus::NoBuffer;
    result.error = ENOMEM;
    return -1;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(count, context.BufferSize()));
  const ssize_t got = Sys().pread(in, buffer, want, static_cast<off_t>(pos));
  if (got < 0) {
    result.status = CopyStatus::ReadFailed;
    result.error = errno;
    return -1;
  }
  size_t done = 0;
  while (done < static_cast<size_t>(got)) {
    ssize_t n = Sys().pwrite(out, buffer + done, static_cast<size_t>(got) - done,
                             static_cast<off_t>(outPos + done));
    if (n <= 0) {
      result.status = CopyStatus::WriteFailed;
      result.error = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (digest) digest->Update(buffer, static_cast<size_t>(got));
  if (second) second->Update(buffer, static_cast<size_t>(got));
  return got;
}

// Moves up to `count` bytes in the kernel where it agrees, else through the buffer.
int64_t Step(int in, uint64_t pos, int out, uint64_t outPos, uint64_t count, CopyContext& context,
             CopyResult& result, Digest* digest, Digest* second) {
  while (!context.m_kernelRefused) {
    off_t inOff = static_cast<off_t>(pos);
    off_t outOff = static_cast<off_t>(outPos);
    ssize_t n = Sys().copy_file_range(in, &inOff, out, &outOff, static_cast<size_t>(count), 0);
    if (n > 0) {
      if (!digest) return n;
      // What landed in `out` is what counts: `in` may have been rewritten since.
      uint64_t hashed = 0;
      if (HashBack(out, outPos, static_cast<uint64_t>(n), context, *digest, result, CopyStatus::WriteFailed,
                   &hashed, second))
        return n;
      if (result.error != EBADF || hashed != 0) return -1;
      // `out` cannot be read back: this step and all after it go through the buffer.
      result = CopyResult();
      context.m_kernelRefused = true;
      break;
    }
    if (n == 0 || KernelRefuses(errno)) {
      // Some file systems report nothing to copy where data is: let read() decide.
      context.m_kernelRefused = true;
      break;
    }
    // Any other error: go through the buffer once, so the failure is told as a read or a write.
    break;
  }
  return BufferedStep(in, pos, out, outPos, count, context, result, digest, second);
}

// Where [offset, offset + count) of `in` ends within the file as it is now: `offset`
// when nothing of it is there; false when the file cannot be measured.
bool RangeEnd(int in, uint64_t offset, uint64_t count, uint64_t& end, CopyResult& result) {
  Stat st {};
  if (Sys().fstat(in, &st) != 0) {
    result.status = CopyStatus::ReadFailed;
    result.error = errno;
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  end = offset >= size ? offset : offset + std::min(count, size - offset);
  return true;
}

}  // namespace

CopyResult CopyRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t count,
                     CopyContext& context, Digest* digest, Digest* second) {
  CopyResult result;
  uint64_t end = inOffset;
  if (!RangeEnd(in, inOffset, count, end, result) || end == inOffset) return result;

  uint64_t pos = inOffset;
  uint64_t dataEnd = inOffset;  // [pos, dataEnd) is known to hold data
  uint64_t unwritten = inOffset;  // from here on not yet handed to writeback
  const auto writeBack = [&](uint64_t least) {
    if (!context.Writeback() || pos - unwritten < least) return;
    Sys().start_writeback(out, static_cast<off_t>(outOffset + (unwritten - inOffset)),
                          static_cast<off_t>(pos - unwritten));
    unwritten = pos;
  };
  bool seekable = true;
  bool afterHole = false;
  while (pos < end) {
    if (context.Gate() && !context.Gate()->Wait()) {
      result.status = CopyStatus::Cancelled;
      break;
    }
    if (pos >= dataEnd) {
      dataEnd = end;
      if (seekable) {
        off_t data = Sys().lseek(in, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
          // The rest is a hole, or the file has become shorter: then it ends there.
          Stat now {};
          if (Sys().fstat(in, &now) == 0 && static_cast<uint64_t>(now.st_size) < end) {
            if (static_cast<uint64_t>(now.st_size) <= pos) break;
            end = static_cast<uint64_t>(now.st_size);
            dataEnd = pos;
            continue;
          }
          data = static_cast<off_t>(end);
        } else if (data < 0) {
          seekable = false;
          data = static_cast<off_t>(pos);
        }
        uint64_t start = std::min<uint64_t>(static_cast<uint64_t>(data), end);
        if (start > pos) {
          if (digest) digest->UpdateZeros(start - pos);
          if (second) second->UpdateZeros(start - pos);
          context.AddProgress(start - pos);
          pos = start;
          dataEnd = pos;
          afterHole = true;
          continue;
        }
        if (seekable) {
          off_t hole = Sys().lseek(in, static_cast<off_t>(pos), SEEK_HOLE);
          if (hole > static_cast<off_t>(pos)) dataEnd = std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        }
      }
    }
    // Data after a hole goes past the end of `out`: lengthen it first, as some file
    // systems refuse a write that leaves a gap.
    if (afterHole) {
      afterHole = false;
      if (!ExtendTo(out, outOffset + (pos - inOffset))) {
        result.status = CopyStatus::WriteFailed;
        result.error = errno;
        break;
      }
    }
    uint64_t want = std::min({dataEnd - pos, kCopyStep});
    int64_t moved = Step(in, pos, out, outOffset + (pos - inOffset), want, context, result, digest, second);
    if (moved < 0) break;
    if (moved == 0) break;  // the file ended early (it shrank)
    pos += static_cast<uint64_t>(moved);
    context.AddProgress(static_cast<uint64_t>(moved));
    writeBack(kWritebackStep);
  }
  writeBack(1);
  result.bytes = pos - inOffset;

  // A range that ends in a hole must still give `out` its full length.
  if (result.status == CopyStatus::Ok && result.bytes > 0 && !ExtendTo(out, outOffset + result.bytes)) {
    result.status = CopyStatus::WriteFailed;
    result.error = errno;
  }
  return result;
}

CopyResult HashRange(int in, uint64_t offset, uint64_t count, CopyContext& context, Digest& digest, Digest* second) {
  CopyResult result;
  uint64_t end = offset;
  if (!RangeEnd(in, offset, count, end, result)) return result;
  uint64_t pos = offset;
  while (pos < end) {
    if (context.Gate() && !context.Gate()->Wait()) {
      result.status = CopyStatus::Cancelled;
      break;
    }
    const uint64_t step = std::min(end - pos, kCopyStep);
    if (!HashBack(in, pos, step, context, digest, result, CopyStatus::ReadFailed, nullptr, second)) break;
    pos += step;
    context.AddProgress(step);
  }
  result.bytes = pos - offset;
  return result;
}

namespace {

// How long one wait on a stream lasts before the gate is asked again.
constexpr int kStreamWaitMs = 100;

// Waits until `fd` is ready; false (the result set) once cancelled or when the wait fails.
bool WaitStream(int fd, bool write, PauseGate* gate, CopyResult& result) {
  for (;;) {
    if (gate && !gate->Wait()) {
      result.status = CopyStatus::Cancelled;
      return false;
    }
    const int ready = Sys().wait_ready(fd, write, kStreamWaitMs);
    if (ready > 0) return true;
    if (ready < 0) {
      result.status = write ? CopyStatus::WriteFailed : CopyStatus::ReadFailed;
      result.error = errno;
      return false;
    }
  }
}

}  // namespace

CopyResult ReadStream(int in, char* buffer, size_t count, PauseGate* gate) {
  CopyResult result;
  for (;;) {
    if (!WaitStream(in, false, gate, result)) return result;
    const ssize_t got = Sys().read(in, buffer, count);
    if (got >= 0) {
      result.bytes = static_cast<uint64_t>(got);
      return result;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    result.status = CopyStatus::ReadFailed;
    result.error = errno;
    return result;
  }
}

CopyResult WriteStream(int out, const char* data, size_t count, PauseGate* gate) {
  CopyResult result;
  while (result.bytes < count) {
    if (!WaitStream(out, true, gate, result)) return result;
    const ssize_t put = Sys().write(out, data + result.bytes, static_cast<size_t>(count - result.bytes));
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.status = CopyStatus::WriteFailed;
      result.error = errno;
      return result;
    }
    if (put == 0) {
      result.status = CopyStatus::WriteFailed;
      result.error = EIO;
      return result;
    }
    result.bytes += static_cast<uint64_t>(put);
  }
  return result;
}

CopyResult CopyToStream(int in, uint64_t offset, int out, uint64_t count, CopyContext& context) {
  CopyResult result;
  // Inside the system where it can: the pages go onto the pipe without a copy of ours.
  while (!context.m_kernelRefused && result.bytes < count) {
    CopyResult ready;
    if (!WaitStream(out, true, context.Gate(), ready)) {
      ready.bytes = result.bytes;
      return ready;
    }
    off_t at = static_cast<off_t>(offset + result.bytes);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - result.bytes, kCopyStep));
    const ssize_t moved = Sys().send_to_stream(out, in, &at, want);
    if (moved > 0) {
      result.bytes += static_cast<uint64_t>(moved);
      context.AddProgress(static_cast<uint64_t>(moved));
      continue;
    }
    if (moved == 0) return result;  // the file ends here
    if (errno == EINTR || errno == EAGAIN) continue;
    if (KernelRefuses(errno)) {
      context.m_kernelRefused = true;
      break;
    }
    // Which end failed is not told: a reader that went away is the writing's.
    result.status = errno == EPIPE || errno == ENOSPC ? CopyStatus::WriteFailed : CopyStatus::ReadFailed;
    result.error = errno;
    return result;
  }
  char* buffer = context.Buffer();
  if (!buffer) {
    result.status = CopyStatus::NoBuffer;
    result.error = ENOMEM;
    return result;
  }
  while (result.bytes < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - result.bytes, context.BufferSize()));
    const ssize_t got = Sys().pread(in, buffer, want, static_cast<off_t>(offset + result.bytes));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      result.status = CopyStatus::ReadFailed;
      result.error = errno;
      return result;
    }
    const CopyResult put = WriteStream(out, buffer, static_cast<size_t>(got), context.Gate());
    result.bytes += put.bytes;
    context.AddProgress(put.bytes);
    if (put.status != CopyStatus::Ok) {
      result.status = put.status;
      result.error = put.error;
      return result;
    }
  }
  return result;
}

}  // namespace varo::platform
