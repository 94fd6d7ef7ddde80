#pragma once
// The checksum list of a set, "<name>.@sha256": one line per fragment in index order,
// as sha256sum writes them, so that "sha256sum -c" checks the set with stock tools.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varo::platform {
class PauseGate;
}

namespace varo {

// A SHA-256 digest as its 32 bytes: a set of millions of fragments keeps one each.
using Digest = std::array<uint8_t, 32>;
// From 64 hexadecimal digits, either case; false when it is not that.
bool ParseDigest(const std::string& hex, Digest& digest);
// 64 lower-case hexadecimal digits.
std::string DigestText(const Digest& digest);

// "<digest>  <file name>\n"; a name holding a backslash or a line feed is escaped and
// the line begins with a backslash.
std::string ChecksumLine(const std::string& digest, const std::string& fileName);

struct ChecksumList {
  enum Status { Ok, Missing, Unreadable, Malformed, Cancelled };
  Status status = Missing;
  int error = 0;          // errno when Unreadable
  uint64_t line = 0;      // the first malformed line, from 1
  std::vector<Digest> digests;  // fragment i's digest at i
};

// Reads the list of the set `base` (a file name) at `listPath`; every line must name
// fragment i of that set, in order, i from 0. Only a regular file is read, line by
// line, no line longer than such a name allows and no further than the file's length
// when opened; `gate`, where given, is a pause point every so many lines.
ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base,
                              platform::PauseGate* gate = nullptr);

}  // namespace varo
