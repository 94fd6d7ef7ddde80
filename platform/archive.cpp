/*
 * Turns block reads into lines and gathers small writes into blocks; a failure on either side is
 * remembered, so later calls keep reporting it.
 */
#include "platform/archive.h"

namespace varo::platform {

// Overwrites the buffer from its start, so it may run only once m_pos has reached m_end.
bool TextReader::Fill() {
  if (m_eof || m_failed) return false;
  int64_t n = m_file.Read(m_buffer, sizeof m_buffer);
  if (n < 0) {
    m_failed = true;
    return false;
  }
  if (n == 0) {
    m_eof = true;
    return false;
  }
  m_pos = 0;
  m_end = static_cast<size_t>(n);
  return true;
}

bool TextReader::ReadString(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (m_pos == m_end && !Fill()) break;
    any = true;
    const char* start = m_buffer + m_pos;
    const char* stop = m_buffer + m_end;
    const char* lf = start;
    while (lf != stop && *lf != '\n') ++lf;
    line.append(start, lf);
    m_pos = static_cast<size_t>(lf - m_buffer);
    if (lf != stop) {
      ++m_pos;
      // Tested on the joined line, so a CR that ended one fill and the LF that opens the next
      // still make one line end.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A last line without its line feed still counts; nothing at all is the end.
  return any && !m_failed;
}

bool TextWriter::WriteString(const std::string& text) {
  m_buffer += text;
  if (m_buffer.size() >= 4096) return Flush();
  return !m_failed;
}

bool TextWriter::Flush() {
  if (!m_buffer.empty()) {
    if (!m_file.Write(m_buffer.data(), m_buffer.size())) m_failed = true;
    // Emptied even when the write failed; m_failed keeps every later result false.
    m_buffer.clear();
  }
  return !m_failed;
}

}  // namespace varo::platform
