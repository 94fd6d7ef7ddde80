#pragma once
// Files by path and mode; every failure is a false result with errno kept, never an exception.
#include <cstdint>
#include <string>

#include "platform/path.h"

namespace varo::platform {

class File {
 public:
  // Access: one of modeRead, modeWrite, modeReadWrite. modeCreate creates the file or
  // cuts it to length 0; modeCreateNew creates a file that must not exist yet.
  // typeBinary changes nothing (there is no text mode here). modeRegularOnly refuses
  // anything but a regular file (a FIFO, a device: reads there may block or never end)
  // with kNotRegularFile, without an open that could wait.
  enum : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    modeCreate = 0x1000,
    typeBinary = 0x8000,
    modeCreateNew = 0x10000,
    modeOpenOrCreate = 0x20000,  // creates the file if missing, keeps what it holds
    modeRegularOnly = 0x40000,
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // `permissions` apply to a file that is created (less the umask).
  bool Open(const std::string& path, unsigned mode, unsigned permissions = 0666);
  bool IsOpen() const { return m_fd >= 0; }
  int Handle() const { return m_fd; }
  const std::string& Path() const { return m_path; }

  // False (errno kept) when the length cannot be read.
  bool GetLength(uint64_t& length);
  // Bytes read: the count while data remains, fewer at the end, then 0; -1 on error.
  int64_t Read(void* buffer, uint64_t count);
  // All bytes or false; short writes are resumed.
  bool Write(const void* buffer, uint64_t count);
  bool Close();
  // Sets the permission bits, whatever the umask.
  bool SetPermissions(unsigned permissions);
  // Permission bits, or false (errno kept).
  bool GetPermissions(unsigned& permissions);
  // Last modification, nanoseconds since 1970, or false (errno kept).
  bool GetModifiedTime(int64_t& nanoseconds);

  // errno of the last failed call on this object.
  int Error() const { return m_error; }

  // Deletes a closed file; false with errno in *error when it cannot.
  static bool Remove(const std::string& path, int* error = nullptr);

 private:
  int m_fd = -1;
  int m_error = 0;
  std::string m_path;
};

// The error of an open refused by modeRegularOnly; ErrorText reads "not a regular file".
inline constexpr int kNotRegularFile = 0x7f000001;
// A read that found less than the file held when it was measured; "the file is shorter than
// it was".
inline constexpr int kShorterThanItWas = 0x7f000002;

// Writes all of buffer at the descriptor's position, resuming after short writes.
bool WriteAll(int fd, const void* buffer, uint64_t count);
// Reads up to count bytes; -1 on error.
int64_t ReadSome(int fd, void* buffer, uint64_t count);

// Makes the file at least `length` bytes long (never shorter), the new bytes reading as
// zeros. Where the file system refuses to lengthen a file by truncation (FAT through
// FUSE), zeros are written up to the length. Sets errno and returns false on failure.
bool ExtendTo(int fd, uint64_t length);
// True for the errors with which a file system refuses to lengthen a file by truncation,
// though a write at its end lengthens it (FAT through FUSE).
bool LengthensOnlyByWriting(int error);

// The last component of a path: what follows the last separator.
std::string FileNameOf(const std::string& path);
// The folder part of a path: up to and including the last separator; empty without one.
std::string FolderOf(const std::string& path);
// A folder as the workers take it: empty (the current folder) or ending with a separator.
std::string WithTrailingSeparator(const std::string& folder);

// Text of errno, for messages.
std::string ErrorText(int error);

}  // namespace varo::platform
