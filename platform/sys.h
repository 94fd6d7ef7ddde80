#pragma once
// Every OS call of the program goes through this one table, so that a test can
// make a single call fail (a read, a write, an allocation) without touching the rest.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// The C runtime renames stat, fstat, lseek and ftruncate by macros for 64-bit offsets;
// included here so that the entries below carry the same names in every file.
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
// Flags that mean nothing there: no links to follow, no opens that block.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// No views of files are made there (no copy happens inside the system to hash after).
#define PROT_READ 1
#define MAP_SHARED 1
#define MAP_FAILED (reinterpret_cast<void*>(-1))
// Reserving space without changing the length (used only where extents are shared,
// which they never are there).
#define FALLOC_FL_KEEP_SIZE 1
// An open there never waits for a writer: nothing to ask for.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#else
#include <sys/mman.h>
struct stat;
struct statfs;
#endif

namespace varo::platform {

#ifdef _WIN32
// What stat and fstat report on Windows, under the POSIX names: st_dev is the volume's
// serial number and st_ino the file's 64-bit index, so that together they name a file.
struct Stat {
  uint64_t st_dev;
  uint64_t st_ino;
  unsigned st_mode;
  unsigned st_nlink;
  int64_t st_size;
  int64_t st_blocks;  // 512-byte units allocated
  int64_t st_mtime_ns;  // last write, nanoseconds since 1970
};
// No holes are reported there: the data runs to the end of the file.
#ifndef SEEK_DATA
#define SEEK_DATA 3
#define SEEK_HOLE 4
#endif
// What a volume tells of itself (GetVolumeInformationW, GetDiskFreeSpaceExW,
// GetDiskFreeSpaceW, GetDriveTypeW), in the place of the Linux call.
struct StatFs {
  char type[32];         // its file system's name ("NTFS", "FAT32"), UTF-8; "" unknown
  bool remote;           // a network drive, which reports what its server likes
  bool compressed;       // what is made in the folder is compressed, and takes less
  uint64_t freeBytes;    // free to this user
  uint64_t totalBytes;
  uint64_t clusterSize;  // unit of allocation; 0 unknown
  uint64_t maxComponent; // longest name, in UTF-16 units; 0 unknown
};
#else
using Stat = struct ::stat;
using StatFs = struct ::statfs;
#endif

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
  int (*fstat)(int fd, Stat* st);
  int (*stat)(const char* path, Stat* st);
  int (*access)(const char* path, int mode);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // On Windows only the write bits count (the read-only attribute), through a handle
  // opened for writing.
  int (*fchmod)(int fd, mode_t mode);
  int (*kill)(pid_t pid, int sig);
  // Page-aligned memory; null when it cannot be had.
  void* (*alloc)(size_t size);
  void (*free)(void* p);
  // Physical memory available now, in bytes.
  uint64_t (*available_memory)();
  int (*statfs)(const char* path, StatFs* st);
#ifndef _WIN32
  uid_t (*geteuid)();
#endif
  // Makes [outOffset, outOffset + length) of `out` share the extents of that range of `in`
  // (the clone ioctl); 0 or -1 with errno. Never supported on Windows.
  int (*clone_range)(int in, off_t inOffset, int out, off_t outOffset, off_t length);
  // Puts the file's data on the medium (fdatasync; FlushFileBuffers on Windows).
  int (*fdatasync)(int fd);
  // Starts writing [offset, offset + length) back without waiting (length 0: to the
  // end); nothing on Windows.
  int (*start_writeback)(int fd, off_t offset, off_t length);
  // Puts a folder's entries (its renames) on the medium; nothing on Windows, where
  // renames are written through.
  int (*sync_folder)(const char* path);
  // A lock held by this open file until it is closed, taken without waiting (an
  // open-file-description lock; on Windows a lock on the handle): 0, or -1 with EAGAIN
  // when another holds it. Exclusive needs the file open for writing, shared for reading.
  int (*lock)(int fd, bool exclusive);
  // Waits up to `milliseconds` until a pipe or another stream can be read (or has
  // ended) or, with `write`, written: 1 when it can, 0 when the time ran out, -1 with
  // errno. Files on disk are always ready.
  int (*wait_ready)(int fd, bool write, int milliseconds);
  // Moves up to `count` bytes of the file `in` from *offset onto the stream `out` inside
  // the system, advancing *offset (sendfile); -1 with ENOSYS where it cannot (Windows).
  ssize_t (*send_to_stream)(int out, int in, off_t* offset, size_t count);
};

// A file's last modification, nanoseconds since 1970.
#ifdef _WIN32
inline int64_t ModifiedNanoseconds(const Stat& st) { return st.st_mtime_ns; }
#else
int64_t ModifiedNanoseconds(const Stat& st);
#endif

// The table in force. Tests change entries before a worker starts and restore
// them with ResetSys() after it has ended.
SysCalls& Sys();
void ResetSys();
// The real calls, for a test that wraps one of them.
const SysCalls& RealSys();

}  // namespace varo::platform
