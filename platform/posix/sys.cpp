/*
 * Wraps the system's calls and collects them in one constant table, kReal, which RealSys hands
 * out. Calls that a signal can interrupt mostly go through Retrying, and other failures reach the
 * caller as -1 with errno set. RealLock and RealWaitReady settle some answers themselves, so their
 * callers have fewer cases to tell apart. Nothing here keeps state between calls.
 */
#include "platform/sys.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace varo::platform {
namespace {

// A signal that arrives during a call (Ctrl+C while a slow device is written) must not
// fail it. close is not repeated: the descriptor is gone even when it reports EINTR.
template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

int RealOpen(const char* path, int flags, mode_t mode) {
  return Retrying([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}
ssize_t RealRead(int fd, void* buf, size_t count) { return Retrying([&] { return ::read(fd, buf, count); }); }
// A write interrupted after moving some bytes returns their count, not -1, so a repeat never
// writes them twice. The caller has to handle a short count.
ssize_t RealWrite(int fd, const void* buf, size_t count) {
  return Retrying([&] { return ::write(fd, buf, count); });
}
ssize_t RealPread(int fd, void* buf, size_t count, off_t offset) {
  return Retrying([&] { return ::pread(fd, buf, count, offset); });
}
ssize_t RealPwrite(int fd, const void* buf, size_t count, off_t offset) {
  return Retrying([&] { return ::pwrite(fd, buf, count, offset); });
}
int RealFtruncate(int fd, off_t length) { return Retrying([&] { return ::ftruncate(fd, length); }); }
int RealFallocate(int fd, int mode, off_t offset, off_t length) {
  return Retrying([&] { return ::fallocate(fd, mode, offset, length); });
}

ssize_t RealCopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                          unsigned flags) {
  return Retrying([&] { return ::copy_file_range(in, inOffset, out, outOffset, count, flags); });
}

int RealStat(const char* path, struct stat* st) { return ::stat(path, st); }
int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }

void* RealAlloc(size_t size) {
  void* p = nullptr;
  // Page-aligned: the kernel copies an unaligned buffer several times slower.
  if (posix_memalign(&p, 4096, size) != 0) return nullptr;
  return p;
}

void RealFree(void* p) { std::free(p); }

uint64_t RealAvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  // From "MemAvailable: 2000 kB" this takes the key and the number, and getline drops the unit;
  // 2000 becomes 2048000 bytes. Lines without a unit pass too.
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return 0;
}

int RealStatfs(const char* path, struct statfs* st) { return ::statfs(path, st); }

int RealCloneRange(int in, off_t inOffset, int out, off_t outOffset, off_t length) {
  file_clone_range range {};
  range.src_fd = in;
  range.src_offset = static_cast<uint64_t>(inOffset);
  range.src_length = static_cast<uint64_t>(length);
  range.dest_offset = static_cast<uint64_t>(outOffset);
  return Retrying([&] { return ::ioctl(out, FICLONERANGE, &range); });
}

int RealFdatasync(int fd) { return Retrying([&] { return ::fdatasync(fd); }); }

int RealStartWriteback(int fd, off_t offset, off_t length) {
  // Starts the writing of dirty pages without waiting for it to end, so success does not mean that
  // the data is durable.
  return Retrying([&] { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
}

int RealSyncFolder(const char* path) {
  const int fd = Retrying([&] { return ::open(path[0] ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  const int result = Retrying([&] { return ::fsync(fd); });
  // close may change errno, and the caller needs the one fsync left.
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

// l_start and l_len stay 0, which covers the whole file however far it grows. The lock belongs to
// the open file description, not the process, so two opens in one process can exclude each other.
// A held lock fails at once instead of waiting.
int RealLock(int fd, bool exclusive) {
  struct flock range {};
  range.l_type = exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  const int result = Retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &range); });
  if (result != 0 && errno == EACCES) errno = EAGAIN;  // the other answer for "held"
  return result;
}

int RealWaitReady(int fd, bool write, int milliseconds) {
  struct pollfd entry {};
  entry.fd = fd;
  entry.events = write ? POLLOUT : POLLIN;
  const int result = ::poll(&entry, 1, milliseconds);
  // A signal counts as time run out; a repeat would start the full wait again.
  if (result < 0 && errno == EINTR) return 0;
  return result > 0 ? 1 : result;
}

ssize_t RealSendToStream(int out, int in, off_t* offset, size_t count) { return ::sendfile(out, in, offset, count); }

// Filled by position, so the order must be that of the members of SysCalls. close and
// RealFdatasync, for one, take and return the same types, so a swap could compile unnoticed.
const SysCalls kReal = {
    RealOpen,  ::close,        RealRead,   RealWrite,  RealPread,  RealPwrite,
    RealCopyFileRange,         ::lseek,    RealFstat,  RealStat,   ::access,   RealFtruncate,
    RealFallocate, ::rename,   ::unlink,   ::fchmod,
    ::kill,    RealAlloc,  RealFree,   RealAvailableMemory,
    RealStatfs, ::geteuid, RealCloneRange, RealFdatasync, RealStartWriteback, RealSyncFolder, RealLock,
    RealWaitReady, RealSendToStream,
};

}  // namespace

const SysCalls& RealSys() { return kReal; }

// 2 s and 5 ns give 2000000005. The seconds are widened before the multiplication, which would
// overflow 32 bits.
int64_t ModifiedNanoseconds(const Stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace varo::platform
