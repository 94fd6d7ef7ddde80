// The OS-call table over the wide-character Win32 API. Descriptors are indices into a
// table of our own handles; every transfer names its offset, so that pread and pwrite
// from several threads never share a file pointer, and read and write keep the
// descriptor's position here as POSIX does.
#include "platform/sys.h"

#include <windows.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/stream_calls.h"
#include "platform/win32/text.h"

namespace varo::platform {
namespace {

// Lengths and offsets past 4 GiB go through off_t (the build asks for 64-bit offsets).
static_assert(sizeof(off_t) == 8, "off_t must be 64-bit");

using win32::FailWithLastError;

struct Descriptor {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool disk = true;  // pipes and consoles take no offsets
  std::atomic<int64_t> position{0};
};

// 0, 1 and 2 stand for the standard handles, as elsewhere.
constexpr int kFirstFile = 3;

std::mutex g_tableMutex;
std::vector<std::unique_ptr<Descriptor>> g_table;  // entries are reused, never freed

Descriptor* Lookup(int fd) {
  std::lock_guard lock(g_tableMutex);
  if (fd >= 0 && fd < kFirstFile) {
    if (g_table.size() < kFirstFile) g_table.resize(kFirstFile);
    if (!g_table[fd]) {
      static const DWORD kStd[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
      auto d = std::make_unique<Descriptor>();
      d->handle = GetStdHandle(kStd[fd]);
      d->disk = d->handle != nullptr && d->handle != INVALID_HANDLE_VALUE && GetFileType(d->handle) == FILE_TYPE_DISK;
      g_table[fd] = std::move(d);
    }
  }
  if (fd < 0 || static_cast<size_t>(fd) >= g_table.size() || !g_table[fd] ||
      g_table[fd]->handle == INVALID_HANDLE_VALUE || g_table[fd]->handle == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return g_table[fd].get();
}

int Insert(HANDLE handle) {
  std::lock_guard lock(g_tableMutex);
  if (g_table.size() < kFirstFile) g_table.resize(kFirstFile);
  size_t slot = kFirstFile;
  while (slot < g_table.size() && g_table[slot] && g_table[slot]->handle != INVALID_HANDLE_VALUE) ++slot;
  if (slot == g_table.size()) g_table.push_back(nullptr);
  if (!g_table[slot]) g_table[slot] = std::make_unique<Descriptor>();
  g_table[slot]->handle = handle;
  g_table[slot]->disk = true;
  g_table[slot]->position.store(0);
  return static_cast<int>(slot);
}

bool WidePath(const char* path, std::wstring& wide) {
  if (!path) {
    errno = ENOENT;
    return false;
  }
  return win32::WidePath(path, wide);
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// The system answers "access denied" for a folder where POSIX callers expect EISDIR.
void SetErrnoFor(DWORD error, const std::wstring& path) {
  const DWORD attributes = Attributes(path);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
  } else {
    errno = win32::ErrnoFromWin32(error);
  }
}

// One transfer of at most 1 GiB at `offset`; 0 at the end of the file.
ssize_t Transfer(Descriptor& d, void* buffer, size_t count, int64_t offset, bool write) {
  DWORD want = static_cast<DWORD>(count > (1u << 30) ? (1u << 30) : count);
  DWORD done = 0;
  OVERLAPPED at{};
  OVERLAPPED* where = nullptr;
  if (d.disk) {
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    where = &at;
  }
  BOOL ok = FALSE;
  if (!write) {
    ok = ReadFile(d.handle, buffer, want, &done, where);
  } else if (d.disk) {
    ok = WriteFile(d.handle, buffer, want, &done, where);
  } else {
    win32::StreamCall call;
    ok = WriteFile(d.handle, buffer, want, &done, where);
  }
  if (!ok) {
    DWORD error = GetLastError();
    if (!write && (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)) return 0;
    // Cancelled by a stop request: the caller's loop finds the stop.
    if (error == ERROR_OPERATION_ABORTED && !d.disk) {
      errno = EINTR;
      return -1;
    }
    errno = win32::ErrnoFromWin32(error);
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int Open(const char* path, int flags, mode_t mode) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  DWORD access = 0;
  switch (flags & O_ACCMODE) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) {
    disposition = CREATE_NEW;
  } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & O_CREAT) {
    disposition = OPEN_ALWAYS;
  } else if (flags & O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  }
  // Windows refuses to write into a read-only file; Wine run as root does not.
  if (access & GENERIC_WRITE && disposition != CREATE_NEW) {
    DWORD attributes = Attributes(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EACCES;
      return -1;
    }
  }
  DWORD created = (flags & O_CREAT) && !(mode & S_IWUSR) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // No sharing: the program's opens are exclusive. A file made new is a temporary,
  // renamed while still held, so that nobody can take it for an abandoned one
  // meanwhile; a file opened or made (a lock file) is shared, its lock tells who has it.
  DWORD share = 0;
  if (disposition == CREATE_NEW) {
    access |= DELETE;
    share = FILE_SHARE_DELETE;
  } else if (disposition == OPEN_ALWAYS) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, created, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFor(GetLastError(), wide);
    return -1;
  }
  return Insert(handle);
}

int Close(int fd) {
  if (fd >= 0 && fd < kFirstFile) return 0;
  HANDLE handle;
  {
    std::lock_guard lock(g_tableMutex);
    if (fd < 0 || static_cast<size_t>(fd) >= g_table.size() || !g_table[fd] ||
        g_table[fd]->handle == INVALID_HANDLE_VALUE) {
      errno = EBADF;
      return -1;
    }
    handle = g_table[fd]->handle;
    g_table[fd]->handle = INVALID_HANDLE_VALUE;
  }
  return CloseHandle(handle) ? 0 : FailWithLastError();
}

ssize_t Read(int fd, void* buffer, size_t count) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  ssize_t n = Transfer(*d, buffer, count, d->position.load(), false);
  if (n > 0) d->position.fetch_add(n);
  return n;
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  ssize_t n = Transfer(*d, const_cast<void*>(buffer), count, d->position.load(), true);
  if (n > 0) d->position.fetch_add(n);
  return n;
}

ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (offset < 0 || !d->disk) {
    errno = offset < 0 ? EINVAL : ESPIPE;
    return -1;
  }
  return Transfer(*d, buffer, count, offset, false);
}

ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (offset < 0 || !d->disk) {
    errno = offset < 0 ? EINVAL : ESPIPE;
    return -1;
  }
  return Transfer(*d, const_cast<void*>(buffer), count, offset, true);
}

// There is no copy inside the system: the caller goes through its buffer.
ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

off_t Lseek(int fd, off_t offset, int whence) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (!d->disk) {
    errno = ESPIPE;
    return -1;
  }
  LARGE_INTEGER size{};
  if (whence != SEEK_SET && whence != SEEK_CUR && !GetFileSizeEx(d->handle, &size)) return FailWithLastError();
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = d->position.load() + offset; break;
    case SEEK_END: target = size.QuadPart + offset; break;
    case SEEK_DATA:
    case SEEK_HOLE:
      if (offset < 0) {
        errno = EINVAL;
        return -1;
      }
      if (offset >= size.QuadPart) {
        errno = ENXIO;
        return -1;
      }
      return whence == SEEK_DATA ? offset : size.QuadPart;
    default:
      errno = EINVAL;
      return -1;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  d->position.store(target);
  return target;
}

int FillStat(HANDLE handle, Stat* st) {
  *st = Stat{};
  // A pipe or a device (NUL, CON, COM1) is no file on a disk: callers refuse such.
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE: st->st_mode = S_IFIFO | S_IRUSR | S_IWUSR; return 0;
    case FILE_TYPE_CHAR: st->st_mode = S_IFCHR | S_IRUSR | S_IWUSR; return 0;
    default: break;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return FailWithLastError();
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  st->st_nlink = info.nNumberOfLinks;
  st->st_size = static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  // 100-nanosecond ticks since 1601.
  const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                             info.ftLastWriteTime.dwLowDateTime);
  st->st_mtime_ns = (ticks - 116444736000000000LL) * 100;
  const bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  // The read-only attribute means nothing for folders.
  const bool readOnly = !directory && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  st->st_mode = (directory ? S_IFDIR | S_IXUSR | S_IXGRP | S_IXOTH : S_IFREG) | S_IRUSR | S_IRGRP | S_IROTH |
                (readOnly ? 0 : S_IWUSR | S_IWGRP | S_IWOTH);
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    st->st_blocks = standard.AllocationSize.QuadPart / 512;
  } else {
    st->st_blocks = (st->st_size + 511) / 512;
  }
  return 0;
}

int Fstat(int fd, Stat* st) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  return FillStat(d->handle, st);
}

int StatPath(const char* path, Stat* st) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  // Attributes only: this open passes even where the file is held open exclusively.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
  int result = FillStat(handle, st);
  int error = errno;
  CloseHandle(handle);
  errno = error;
  return result;
}

int Access(const char* path, int mode) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  DWORD attributes = Attributes(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if ((mode & W_OK) && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int Ftruncate(int fd, off_t length) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  // Sets the end without the handle's file pointer, which other threads' transfers move.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (SetFileInformationByHandle(d->handle, FileEndOfFileInfo, &end, sizeof end)) return 0;
  return FailWithLastError();
}

// Reserves the space and, as mode 0 does elsewhere, extends the length to cover it, so
// that a full disk fails before any copying. Where the file system cannot reserve
// (Wine, FAT), the caller is told it is not supported and sets the length instead.
int Fallocate(int fd, int mode, off_t offset, off_t length) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (mode == FALLOC_FL_KEEP_SIZE) {
    // Space beyond the length cannot be held for a file there.
    errno = EOPNOTSUPP;
    return -1;
  }
  if (mode != 0 || offset < 0 || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  const int64_t end = offset + length;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = end;
  if (!SetFileInformationByHandle(d->handle, FileAllocationInfo, &allocation, sizeof allocation)) {
    return FailWithLastError();
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(d->handle, &size)) return FailWithLastError();
  if (size.QuadPart >= end) return 0;
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = end;
  if (SetFileInformationByHandle(d->handle, FileEndOfFileInfo, &eof, sizeof eof)) return 0;
  return FailWithLastError();
}

int Rename(const char* from, const char* to) {
  std::wstring wideFrom, wideTo;
  if (!WidePath(from, wideFrom) || !WidePath(to, wideTo)) return -1;
  DWORD target = Attributes(wideTo);
  if (target != INVALID_FILE_ATTRIBUTES) {
    // Windows does not replace a read-only file; Wine does, so both are told the same.
    if (target & FILE_ATTRIBUTE_DIRECTORY) {
      errno = EISDIR;
      return -1;
    }
    if (target & FILE_ATTRIBUTE_READONLY) {
      errno = EACCES;
      return -1;
    }
  }
  // Written through: the rename is on the medium when it returns.
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return FailWithLastError();
}

int Unlink(const char* path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  if (DeleteFileW(wide.c_str())) return 0;
  SetErrnoFor(GetLastError(), wide);
  return -1;
}

// Only the read-only attribute is kept: a file without any write permission gets it.
int Fchmod(int fd, mode_t mode) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(d->handle, FileBasicInfo, &basic, sizeof basic)) return FailWithLastError();
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!(mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
  // Zero times mean "unchanged"; zero attributes would too, so a plain file says so.
  basic = FILE_BASIC_INFO{};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(d->handle, FileBasicInfo, &basic, sizeof basic)) return 0;
  return FailWithLastError();
}

// Only the probe (signal 0): whether a process of that id runs.
int Kill(pid_t pid, int signal) {
  if (signal != 0) {
    errno = EINVAL;
    return -1;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) {
    // Access denied: it exists, but belongs to someone else.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
    return -1;
  }
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  if (running) return 0;
  errno = ESRCH;
  return -1;
}

// Whole pages from the system, as unbuffered transfers need.
void* Alloc(size_t size) { return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void Free(void* p) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullAvailPhys;
}

int Statfs(const char* path, StatFs* st) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  // The volume's root: a drive ("C:\" and the like), a share, or a folder a volume is mounted on.
  std::vector<wchar_t> root(std::max<size_t>(wide.size() + 2, MAX_PATH + 1));
  if (!GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size()))) return FailWithLastError();
  *st = StatFs{};
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) return FailWithLastError();
  st->freeBytes = available.QuadPart;
  st->totalBytes = total.QuadPart;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetDiskFreeSpaceW(root.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    st->clusterSize = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
  }
  st->remote = GetDriveTypeW(root.data()) == DRIVE_REMOTE;
  const DWORD attributes = Attributes(wide);
  st->compressed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_COMPRESSED);
  wchar_t name[MAX_PATH + 1] = {};
  DWORD longestName = 0;
  if (GetVolumeInformationW(root.data(), nullptr, 0, nullptr, &longestName, nullptr, name, MAX_PATH + 1)) {
    st->maxComponent = longestName;
    const std::string type = win32::Narrow(name, wcslen(name));
    if (type.size() < sizeof st->type) type.copy(st->type, type.size());
  }
  return 0;
}

// Extents are never shared on Windows: the caller copies.
int CloneRange(int, off_t, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int Fdatasync(int fd) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  return FlushFileBuffers(d->handle) ? 0 : FailWithLastError();
}

int StartWriteback(int fd, off_t, off_t) { return Lookup(fd) ? 0 : -1; }

int SyncFolder(const char*) { return 0; }

// One byte far past any data, so that the lock never stands in the way of a transfer.
int Lock(int fd, bool exclusive) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(d->handle, flags, 0, 1, 0, &at)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    errno = EAGAIN;
    return -1;
  }
  return FailWithLastError();
}

// Only a pipe is waited on, by looking into it; a console or a file answers at once.
int WaitReady(int fd, bool write, int milliseconds) {
  Descriptor* d = Lookup(fd);
  if (!d) return -1;
  if (write || GetFileType(d->handle) != FILE_TYPE_PIPE) return 1;
  DWORD available = 0;
  if (!PeekNamedPipe(d->handle, nullptr, 0, nullptr, &available, nullptr)) return 1;  // ended: the read says so
  if (available > 0) return 1;
  Sleep(static_cast<DWORD>(std::min(milliseconds, 20)));
  return 0;
}

ssize_t SendToStream(int, int, off_t*, size_t) {
  errno = ENOSYS;
  return -1;
}

const SysCalls kReal = {
    Open,     Close,  Read,      Write,     Pread,  Pwrite, CopyFileRange, Lseek,   Fstat,
    StatPath, Access, Ftruncate, Fallocate, Rename, Unlink, Fchmod,        Kill,
    Alloc,    Free,   AvailableMemory, Statfs, CloneRange, Fdatasync, StartWriteback, SyncFolder, Lock,
    WaitReady, SendToStream,
};

}  // namespace

const SysCalls& RealSys() { return kReal; }

}  // namespace varo::platform
