#include "engine/checksum_list.h"

#include <algorithm>
#include <cerrno>

#include "engine/checksum_file.h"
#include "engine/line_reader.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "platform/hex.h"
#include "platform/thread.h"

namespace varo {

bool ParseDigest(const std::string& hex, Digest& digest) {
  if (hex.size() != 2 * digest.size()) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = platform::HexDigitValue(hex[2 * i]), low = platform::HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string DigestText(const Digest& digest) { return platform::HexText(digest.data(), digest.size()); }

std::string ChecksumLine(const std::string& digest, const std::string& fileName) {
  std::string escaped;
  bool escapes = false;
  for (char c : fileName) {
    if (c == '\\') {
      escaped += "\\\\";
      escapes = true;
    } else if (c == '\n') {
      escaped += "\\n";
      escapes = true;
    } else {
      escaped += c;
    }
  }
  return (escapes ? "\\" : "") + digest + "  " + escaped + "\n";
}

namespace {

// The digest and file name of one line; false when it is not in the format.
bool ParseLine(const std::string& line, Digest& digest, std::string& name) {
  std::string hex;
  return ParseDigestLine(line, platform::DigestKind::Sha256, hex, name) && ParseDigest(hex, digest);
}

// Whether a line's file name is fragment `index` of `set`, in the list's own folder.
bool Names(const std::string& name, const MemberSet& set, uint64_t index) {
  uint64_t named = 0;
  return set.IsMember(name, named) && named == index;
}

}  // namespace

ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base, platform::PauseGate* gate) {
  ChecksumList list;
  LineReader reader;
  if (const int error = reader.Open(listPath)) {
    // A name too long for its folder cannot stand there: no list, as for a missing one.
    const bool none = error == ENOENT || error == ENAMETOOLONG;
    list.status = none ? ChecksumList::Missing : ChecksumList::Unreadable;
    list.error = error;
    return list;
  }
  // No line of this set is longer than its longest name, escaped, after the digest.
  const size_t longest = 1 + 64 + 2 + 2 * (base.size() + 2 + 16);
  // Room for as many digests as the file can hold lines, the shortest a line can be: a
  // list of millions grows into place without a second copy of them all.
  const uint64_t shortest = 64 + 2 + base.size() + 3 + 1;
  list.digests.reserve(static_cast<size_t>(std::min<uint64_t>(reader.Length() / shortest, SIZE_MAX / sizeof(Digest))));
  std::string line, name;
  Digest digest {};
  const MemberSet set = OurSet("", base);
  for (;;) {
    switch (reader.Next(line, longest, gate)) {
      case LineReader::Line:
        if (ParseLine(line, digest, name) && Names(name, set, list.digests.size())) {
          list.digests.push_back(digest);
          continue;
        }
        [[fallthrough]];
      case LineReader::TooLong:
        list.status = ChecksumList::Malformed;
        list.line = reader.Number();
        return list;
      case LineReader::Unreadable:
        list.status = ChecksumList::Unreadable;
        list.error = reader.Error();
        return list;
      case LineReader::Cancelled:
        list.status = ChecksumList::Cancelled;
        return list;
      case LineReader::End:
        break;
    }
    break;
  }
  if (list.digests.empty()) {
    // A list of nothing would verify nothing.
    list.status = ChecksumList::Malformed;
    list.line = 1;
    return list;
  }
  list.status = ChecksumList::Ok;
  return list;
}

}  // namespace varo
