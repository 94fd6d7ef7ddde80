#pragma once
// The lines of a file others wrote (our checksum list, the checksum files of sets cut by
// other tools), read a piece at a time: only a regular file, never past the length it had
// when opened, no line longer than the caller allows, so that what it holds bounds
// neither the time nor the memory a read takes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace varo::platform {
class PauseGate;
}

namespace varo {

class LineReader {
 public:
  enum Status { Line, End, TooLong, Unreadable, Cancelled };

  // 0, or the errno (ENOENT when there is none; a FIFO or a device is not read).
  int Open(const std::string& path);
  // The next line, without its LF; lines end at LF alone, a carriage return is the
  // caller's. A last line without its LF counts unless empty. TooLong once a line holds
  // more than `longest` bytes; `gate`, where given, is a pause point at every piece read.
  Status Next(std::string& line, size_t longest, platform::PauseGate* gate = nullptr);
  // The number of the line last given (or the one too long), from 1.
  uint64_t Number() const { return m_number; }
  // The errno of a failed read.
  int Error() const { return m_error; }
  // The file's length when opened.
  uint64_t Length() const { return m_length; }

 private:
  platform::File m_file;
  uint64_t m_length = 0;
  uint64_t m_left = 0;  // bytes of the file as opened not read yet
  std::vector<char> m_buffer;
  size_t m_pos = 0, m_end = 0;
  uint64_t m_number = 0;
  int m_error = 0;
};

}  // namespace varo
