/*
 * Cuts a file into lines out of one reused 64 KiB buffer. Open sets m_left to the file's length,
 * and each read in Next takes from that budget. Next refills the buffer only once m_pos has caught
 * up with m_end, so one read can serve several calls and one line can span several reads.
 */
#include "engine/line_reader.h"

#include <algorithm>
#include <cerrno>

#include "platform/thread.h"

namespace varo {

int LineReader::Open(const std::string& path) {
  // Never a FIFO or a device: a read there may wait for ever or never end.
  if (!m_file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly) ||
      !m_file.GetLength(m_left))
    return m_file.Error() ? m_file.Error() : EIO;
  m_length = m_left;
  m_buffer.resize(64 * 1024);
  return 0;
}

LineReader::Status LineReader::Next(std::string& line, size_t longest, platform::PauseGate* gate) {
  line.clear();
  for (;;) {
    if (m_pos == m_end) {
      if (m_left == 0) break;
      if (gate && !gate->Wait()) return Cancelled;
      const int64_t got = m_file.Read(m_buffer.data(), std::min<uint64_t>(m_buffer.size(), m_left));
      if (got < 0) {
        m_error = m_file.Error() ? m_file.Error() : EIO;
        return Unreadable;
      }
      if (got == 0) {
        m_left = 0;  // shorter now than when opened: read as it is
        break;
      }
      m_left -= static_cast<uint64_t>(got);
      m_pos = 0;
      m_end = static_cast<size_t>(got);
    }
    const char* const begin = m_buffer.data() + m_pos;
    const char* const stop = m_buffer.data() + m_end;
    const char* const lf = std::find(begin, stop, '\n');
    line.append(begin, lf);
    // Steps over the LF; without one m_pos lands on m_end and the loop reads on.
    m_pos = static_cast<size_t>(lf - m_buffer.data()) + (lf < stop ? 1 : 0);
    if (line.size() > longest) {
      ++m_number;
      return TooLong;
    }
    if (lf < stop) {
      ++m_number;
      return Line;
    }
  }
  // "a\nb" gives "a" above, "b" here, then End.
  if (line.empty()) return End;
  ++m_number;
  return Line;
}

}  // namespace varo
