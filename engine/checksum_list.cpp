#include "engine/checksum_list.h"

#include <algorithm>
#include <cerrno>

#include "engine/checksum_file.h"
#include "engine/naming.h"
#include "platform/file.h"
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

// Whether a line's file name is fragment `index` of `base`, in the list's own folder.
bool Names(const std::string& name, const std::string& base, uint64_t index) {
  const FragmentName parsed = ParseFragmentName(name);
  return parsed.folder.empty() && parsed.indexed && parsed.base == base && parsed.index == index;
}

}  // namespace

ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base, platform::PauseGate* gate) {
  ChecksumList list;
  platform::File file;
  uint64_t length = 0;
  // Never a FIFO or a device: a read there may wait for ever or never end.
  if (!file.Open(listPath, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly) ||
      !file.GetLength(length)) {
    // A name too long for its folder cannot stand there: no list, as for a missing one.
    const bool none = file.Error() == ENOENT || file.Error() == ENAMETOOLONG;
    list.status = none ? ChecksumList::Missing : ChecksumList::Unreadable;
    list.error = file.Error();
    return list;
  }
  // No line of this set is longer than its longest name, escaped, after the digest.
  const size_t longest = 1 + 64 + 2 + 2 * (base.size() + 2 + 16);
  std::string line, name;
  Digest digest {};
  char buffer[64 * 1024];
  uint64_t left = length;  // a list that grows meanwhile is read as it was
  bool ended = false;      // the last line ended with its LF
  auto take = [&]() {
    const uint64_t index = list.digests.size();
    if (!ParseLine(line, digest, name) || !Names(name, base, index)) {
      list.status = ChecksumList::Malformed;
      list.line = index + 1;
      return false;
    }
    list.digests.push_back(digest);
    line.clear();
    return true;
  };
  while (left > 0) {
    if (gate && !gate->Wait()) {
      list.status = ChecksumList::Cancelled;
      return list;
    }
    const int64_t got = file.Read(buffer, std::min<uint64_t>(sizeof buffer, left));
    if (got < 0) {
      list.status = ChecksumList::Unreadable;
      list.error = file.Error();
      return list;
    }
    if (got == 0) break;
    left -= static_cast<uint64_t>(got);
    // Lines end at LF alone: a carriage return may belong to a name.
    const char* const stop = buffer + got;
    for (const char* p = buffer; p < stop;) {
      const char* end = std::find(p, stop, '\n');
      line.append(p, end);
      if (line.size() > longest) {
        list.status = ChecksumList::Malformed;
        list.line = list.digests.size() + 1;
        return list;
      }
      ended = end < stop;
      if (ended && !take()) return list;
      p = ended ? end + 1 : end;
    }
  }
  if (!ended && !line.empty() && !take()) return list;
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
