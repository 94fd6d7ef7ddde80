#pragma once
// Every OS call of the program goes through this one table, so that a test can
// make a single call fail (a read, a write, an allocation) without touching the rest.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct stat;
struct statfs;

namespace varo::platform {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                             unsigned flags);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  int (*kill)(pid_t pid, int sig);
  // Page-aligned memory; null when it cannot be had.
  void* (*alloc)(size_t size);
  void (*free)(void* p);
  // Physical memory available now, in bytes.
  uint64_t (*available_memory)();
  int (*statfs)(const char* path, struct statfs* st);
  uid_t (*geteuid)();
  // Makes [outOffset, outOffset + length) of `out` share the extents of that range of `in`
  // (the clone ioctl); 0 or -1 with errno.
  int (*clone_range)(int in, off_t inOffset, int out, off_t outOffset, off_t length);
};

// The table in force. Tests change entries before a worker starts and restore
// them with ResetSys() after it has ended.
SysCalls& Sys();
void ResetSys();
// The real calls, for a test that wraps one of them.
const SysCalls& RealSys();

}  // namespace varo::platform
