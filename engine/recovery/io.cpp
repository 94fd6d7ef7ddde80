/*
 * Gives the recovery code its positioned reads and writes, its hashing and its pause checks.
 * ReadSliceChunk and both MD5 functions read through ReadAt, but treat a short read differently:
 * the first fills the gap with zeros, the others fail, because a digest over fewer bytes would be
 * wrong. Both hash one caller's buffer at a time and ask `going` before each piece.
 */
#include "engine/recovery/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/failure.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo::recovery {

unsigned Threads(unsigned asked) {
  if (asked) return asked;
  return std::clamp(platform::UsableCores(), 1u, 16u);
}

// pread may return fewer bytes than asked, so each round continues at offset + done. A failure
// after a partial read still gives -1, not the count so far.
int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t got = platform::Sys().pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) {
      // Whatever errno held before is no reason for this.
      errno = platform::kShorterThanItWas;
      break;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t put = platform::Sys().pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

int64_t ReadSliceChunk(int fd, uint64_t base, uint64_t length, uint64_t sliceStart, uint64_t at, size_t width,
                       uint8_t* buffer) {
  const uint64_t from = sliceStart + at;
  // Testing from >= length first keeps length - from from wrapping. With length 10000, from 9000
  // and width 4096, 1000 bytes are wanted and the other 3096 become zeros.
  const size_t wanted = from >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(width, length - from));
  int64_t got = 0;
  if (wanted > 0) {
    got = fd >= 0 ? ReadAt(fd, buffer, wanted, base + from) : 0;
    if (got < 0) return -1;
  }
  std::memset(buffer + got, 0, width - static_cast<size_t>(got));
  return got;
}

bool Md5Range(int fd, uint64_t from, uint64_t to, std::vector<uint8_t>& buffer, Hash& sum, const Going& going) {
  platform::Md5 md5;
  for (uint64_t at = from; at < to;) {
    if (!going()) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    if (ReadAt(fd, buffer.data(), want, at) != static_cast<int64_t>(want)) return false;
    md5.Update(buffer.data(), want);
    at += want;
  }
  // Set only once the whole range is hashed; on false the caller's sum is untouched.
  sum = md5.Finish();
  return true;
}

bool SliceMd5(int fd, uint64_t length, uint64_t s, uint64_t sliceSize, std::vector<uint8_t>& buffer, Hash& sum,
              const Going& going) {
  const uint64_t from = s * sliceSize, end = std::min(length, from + sliceSize);
  platform::Md5 md5;
  for (uint64_t pos = from; pos < end;) {
    if (!going()) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos));
    if (ReadAt(fd, buffer.data(), want, pos) != static_cast<int64_t>(want)) return false;
    md5.Update(buffer.data(), want);
    pos += want;
  }
  // Slice 2 of 4096 bytes in a file of 10000 covers 8192 to 10000, so 2288 zeros follow.
  md5.UpdateZeros(from + sliceSize - end);
  sum = md5.Finish();
  return true;
}

Going GoingFor(const RecoveryHooks& hooks) {
  // Holds hooks by reference, so they must outlive the returned function. A set stop flag ends the
  // work without waiting at the gate.
  return [&hooks] {
    return !(hooks.stop && hooks.stop->load(std::memory_order_relaxed)) && (!hooks.gate || hooks.gate->Wait());
  };
}

RecoveryOutcome Failed(int code, std::string text) { return {code, FailureMessage(text), text}; }

}  // namespace varo::recovery
