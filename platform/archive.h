#pragma once
// Line-oriented text over an open file, through a 4096-byte buffer.
#include <string>

#include "platform/file.h"

namespace varo::platform {

class TextReader {
 public:
  explicit TextReader(File& file) : m_file(file) {}
  // One line without its line end (LF, or CR LF); false at the end of the file
  // or on a read error (Failed() tells which). A last line without LF still counts.
  bool ReadString(std::string& line);
  bool Failed() const { return m_failed; }

 private:
  bool Fill();
  File& m_file;
  char m_buffer[4096];
  size_t m_pos = 0;
  size_t m_end = 0;
  bool m_eof = false;
  bool m_failed = false;
};

class TextWriter {
 public:
  explicit TextWriter(File& file) : m_file(file) {}
  ~TextWriter() { Flush(); }
  // Writes the text unchanged; the caller adds "\n".
  bool WriteString(const std::string& text);
  // Writes out the buffer; false when a write failed at any time.
  bool Flush();

 private:
  File& m_file;
  std::string m_buffer;
  bool m_failed = false;
};

}  // namespace varo::platform
