#pragma once
// The checksum list of a set, "<name>.@sha256": one line per fragment in index order,
// as sha256sum writes them, so that "sha256sum -c" checks the set with stock tools.
#include <cstdint>
#include <string>
#include <vector>

namespace varo {

// "<digest>  <file name>\n"; a name holding a backslash or a line feed is escaped and
// the line begins with a backslash.
std::string ChecksumLine(const std::string& digest, const std::string& fileName);

struct ChecksumList {
  enum Status { Ok, Missing, Unreadable, Malformed };
  Status status = Missing;
  int error = 0;          // errno when Unreadable
  uint64_t line = 0;      // the first malformed line, from 1
  std::vector<std::string> digests;  // fragment i's digest at i
};

// Reads the list of the set `base` (a file name) at `listPath`; every line must name
// fragment i of that set, in order, i from 0.
// Reads a whole small file into `text`; 0, or the errno (ENOENT when there is none).
int ReadTextFile(const std::string& path, std::string& text);

ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base);

}  // namespace varo
