#pragma once
// Stand-ins for single OS calls, to watch the copies or make one fail.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "platform/sys.h"

namespace varo::test {

inline std::mutex g_copyMutex;
inline std::vector<uint64_t> g_copySizes;
inline ssize_t RecordCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  {
    std::lock_guard lock(g_copyMutex);
    g_copySizes.push_back(n);
  }
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
inline void RecordCopies() {
  g_copySizes.clear();
  platform::Sys().copy_file_range = RecordCopy;
}

// Permission bits of every file written to, as they are at the write.
inline std::set<unsigned> g_writeModes;
inline void RecordMode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard lock(g_copyMutex);
  g_writeModes.insert(static_cast<unsigned>(st.st_mode & 0777));
}
inline ssize_t ModeCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  RecordMode(out);
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
inline ssize_t ModeWrite(int fd, const void* buf, size_t n, off_t off) {
  RecordMode(fd);
  return platform::RealSys().pwrite(fd, buf, n, off);
}
inline void RecordWriteModes() {
  g_writeModes.clear();
  platform::Sys().copy_file_range = ModeCopy;
  platform::Sys().pwrite = ModeWrite;
}
inline std::set<unsigned> WriteModes() {
  std::lock_guard lock(g_copyMutex);
  return g_writeModes;
}

inline ssize_t RefuseKernelCopy(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EXDEV;
  return -1;
}

// The n-th buffered read or write (from 0) and all after it fail.
inline std::atomic<int> g_callsLeft{0};
inline ssize_t PreadFailingLater(int fd, void* buf, size_t n, off_t off) {
  if (g_callsLeft-- <= 0) {
    errno = EIO;
    return -1;
  }
  return platform::RealSys().pread(fd, buf, n, off);
}
inline ssize_t PwriteFailingLater(int fd, const void* buf, size_t n, off_t off) {
  if (g_callsLeft-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().pwrite(fd, buf, n, off);
}
inline void FailReadAfter(int calls) {
  g_callsLeft = calls;
  platform::Sys().copy_file_range = RefuseKernelCopy;
  platform::Sys().pread = PreadFailingLater;
}
inline void FailWriteAfter(int calls) {
  g_callsLeft = calls;
  platform::Sys().copy_file_range = RefuseKernelCopy;
  platform::Sys().pwrite = PwriteFailingLater;
}
// Calls `g_atCall` from inside the n-th copy or buffered write (from 0), as a press of
// Stop or Ctrl+C would come in the middle of a run.
inline std::atomic<int> g_callsBefore{-1};
inline void (*g_atCall)() = nullptr;
inline ssize_t CopyThenCall(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  if (g_callsBefore-- == 0) g_atCall();
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
inline ssize_t WriteThenCall(int fd, const void* buf, size_t n, off_t offset) {
  if (g_callsBefore-- == 0) g_atCall();
  return platform::RealSys().pwrite(fd, buf, n, offset);
}
inline void CallAt(int calls, void (*call)()) {
  g_atCall = call;
  g_callsBefore = calls;
  platform::Sys().copy_file_range = CopyThenCall;
  platform::Sys().pwrite = WriteThenCall;
}

inline void* NoMemory(size_t) { return nullptr; }
inline void FailBuffer() {
  platform::Sys().copy_file_range = RefuseKernelCopy;
  platform::Sys().alloc = NoMemory;
}

}  // namespace varo::test
