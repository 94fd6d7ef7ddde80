#include "engine/checksum_list.h"

#include <cerrno>

#include "engine/naming.h"
#include "platform/file.h"

namespace varo {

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

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digest and file name of one line; false when it is not in the format.
bool ParseLine(const std::string& line, std::string& digest, std::string& name) {
  size_t pos = 0;
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) pos = 1;
  if (line.size() < pos + 64 + 2) return false;
  digest.clear();
  for (size_t i = 0; i < 64; ++i) {
    char c = line[pos + i];
    if (!IsHex(c)) return false;
    digest += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  pos += 64;
  // Two blanks, or a blank and '*' (binary mode, which means the same here).
  if (line[pos] != ' ' || (line[pos + 1] != ' ' && line[pos + 1] != '*')) return false;
  pos += 2;
  name.clear();
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (escaped && c == '\\') {
      if (++pos == line.size()) return false;
      if (line[pos] == '\\') {
        name += '\\';
      } else if (line[pos] == 'n') {
        name += '\n';
      } else {
        return false;
      }
    } else {
      name += c;
    }
  }
  return !name.empty();
}

// Whether a line's file name is fragment `index` of `base`, in the list's own folder.
bool Names(const std::string& name, const std::string& base, uint64_t index) {
  const FragmentName parsed = ParseFragmentName(name);
  return parsed.folder.empty() && parsed.indexed && parsed.base == base && parsed.index == index;
}

}  // namespace

ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base) {
  ChecksumList list;
  platform::File file;
  if (!file.Open(listPath, platform::File::modeRead | platform::File::typeBinary)) {
    // A name too long for its folder cannot stand there: no list, as for a missing one.
    const bool none = file.Error() == ENOENT || file.Error() == ENAMETOOLONG;
    list.status = none ? ChecksumList::Missing : ChecksumList::Unreadable;
    list.error = file.Error();
    return list;
  }
  // Lines end at LF alone: a carriage return may belong to a name.
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) {
      list.status = ChecksumList::Unreadable;
      list.error = file.Error();
      return list;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  std::string digest, name;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const uint64_t index = list.digests.size();
    if (!ParseLine(line, digest, name) || !Names(name, base, index)) {
      list.status = ChecksumList::Malformed;
      list.line = index + 1;
      return list;
    }
    list.digests.push_back(digest);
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
