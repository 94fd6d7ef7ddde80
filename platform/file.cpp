/*
 * Wraps one file descriptor in an owning object and adds free helpers for whole writes, bounded
 * reads and lengthening. Open closes whatever was held, turns the mode bits into open flags,
 * checks what it got and only then stores descriptor and path, so a failed Open leaves the object
 * closed. Instance methods keep the error in m_error, while the free functions leave it in errno,
 * where Read and Write pick it up.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/path.h"
#include "platform/sys.h"

namespace varo::platform {

File::~File() { Close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(other.m_error), m_path(std::move(other.m_path)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Without this the descriptor held so far would leak; the self check above keeps a self-move
    // from closing its own file.
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = other.m_error;
    m_path = std::move(other.m_path);
  }
  return *this;
}

bool File::Open(const std::string& path, unsigned mode, unsigned permissions) {
  Close();
  int flags = 0;
  switch (mode & 0x3) {
    case modeWrite: flags = O_WRONLY; break;
    case modeReadWrite: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
  }
  // With several creation bits set the strictest wins: modeCreateNew fails with EEXIST on an
  // existing file, even if modeCreate would have cut it.
  if (mode & modeCreateNew) {
    flags |= O_CREAT | O_EXCL;
  } else if (mode & modeCreate) {
    flags |= O_CREAT | O_TRUNC;
  } else if (mode & modeOpenOrCreate) {
    flags |= O_CREAT;
  }
  const bool regularOnly = mode & modeRegularOnly;
  if (regularOnly) {
    // Looked at first, so that a FIFO or a device is not even opened; the open cannot
    // wait for a writer, and what it opened is looked at again.
    Stat st {};
    // A failing stat is no refusal: the file may be missing and about to be created, and the open
    // below reports any other error.
    if (Sys().stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      m_error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
      return false;
    }
    flags |= O_NONBLOCK;
  }
  int fd = Sys().open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd < 0) {
    m_error = errno;
    return false;
  }
  Stat st {};
  // The path may name something else since the stat, so the descriptor itself decides. A failed
  // fstat refuses the file only under modeRegularOnly.
  const bool known = Sys().fstat(fd, &st) == 0;
  if ((known && S_ISDIR(st.st_mode)) || (regularOnly && (!known || !S_ISREG(st.st_mode)))) {
    // A directory opens for reading but is never a file to work on.
    m_error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    // Closed after m_error is set, since close may overwrite errno.
    Sys().close(fd);
    return false;
  }
  m_fd = fd;
  m_path = path;
  m_error = 0;
  return true;
}

bool File::GetLength(uint64_t& length) {
  Stat st {};
  if (m_fd < 0 || Sys().fstat(m_fd, &st) != 0) {
    m_error = m_fd < 0 ? EBADF : errno;
    return false;
  }
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t File::Read(void* buffer, uint64_t count) {
  int64_t n = ReadSome(m_fd, buffer, count);
  if (n < 0) m_error = errno;
  return n;
}

bool File::Write(const void* buffer, uint64_t count) {
  if (WriteAll(m_fd, buffer, count)) return true;
  m_error = errno;
  return false;
}

bool File::Close() {
  if (m_fd < 0) return true;
  // Cleared before the close, so that even after a failure the destructor does not close a number
  // that may by then belong to another file.
  int fd = std::exchange(m_fd, -1);
  // EINTR from close still leaves the descriptor closed.
  if (Sys().close(fd) != 0 && errno != EINTR) {
    m_error = errno;
    return false;
  }
  return true;
}

bool File::SetPermissions(unsigned permissions) {
  // 07777 lets set-id and sticky bits through, while GetPermissions returns only the lower nine:
  // 04755 set here reads back as 0755.
  if (m_fd >= 0 && Sys().fchmod(m_fd, static_cast<mode_t>(permissions & 07777)) == 0) return true;
  m_error = m_fd < 0 ? EBADF : errno;
  return false;
}

bool File::GetPermissions(unsigned& permissions) {
  Stat st {};
  if (m_fd < 0 || Sys().fstat(m_fd, &st) != 0) {
    m_error = m_fd < 0 ? EBADF : errno;
    return false;
  }
  permissions = static_cast<unsigned>(st.st_mode & 0777);
  return true;
}

bool File::GetModifiedTime(int64_t& nanoseconds) {
  Stat st {};
  if (m_fd < 0 || Sys().fstat(m_fd, &st) != 0) {
    m_error = m_fd < 0 ? EBADF : errno;
    return false;
  }
  nanoseconds = ModifiedNanoseconds(st);
  return true;
}

std::string FileNameOf(const std::string& path) { return LastComponent(path); }

std::string FolderOf(const std::string& path) { return FolderOfPath(path); }

bool ExtendTo(int fd, uint64_t length) {
  Stat st {};
  if (Sys().fstat(fd, &st) != 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size >= length) return true;
  if (Sys().ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
  if (!LengthensOnlyByWriting(errno)) return false;
  // Such a file system may also refuse a write that leaves a gap: fill it in order.
  static const char kZeros[64 * 1024] = {};
  // From 100000 to 200000 bytes this writes 65536 zeros, then 34464. A failure midway leaves the
  // file partly lengthened.
  while (size < length) {
    const ssize_t n = Sys().pwrite(fd, kZeros, static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, length - size)),
                                   static_cast<off_t>(size));
    if (n <= 0) {
      // A write of 0 bytes sets no errno, and retrying it could loop forever.
      if (n == 0) errno = EIO;
      return false;
    }
    size += static_cast<uint64_t>(n);
  }
  return true;
}

bool LengthensOnlyByWriting(int error) { return error == EPERM || error == EOPNOTSUPP; }

std::string WithTrailingSeparator(const std::string& folder) {
  return folder.empty() || LastSeparator(folder) == folder.size() - 1 ? folder : folder + kPathSeparator;
}

bool File::Remove(const std::string& path, int* error) {
  if (Sys().unlink(path.c_str()) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool WriteAll(int fd, const void* buffer, uint64_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    // At most 1 GiB a call, so the count fits size_t and the result fits ssize_t even where these
    // have 32 bits.
    size_t step = count > (1u << 30) ? (1u << 30) : static_cast<size_t>(count);
    ssize_t n = Sys().write(fd, p, step);
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

int64_t ReadSome(int fd, void* buffer, uint64_t count) {
  // A request for 3 GiB thus returns 1 GiB at most; the caller asks again for the rest.
  size_t step = count > (1u << 30) ? (1u << 30) : static_cast<size_t>(count);
  return Sys().read(fd, buffer, step);
}

}  // namespace varo::platform
