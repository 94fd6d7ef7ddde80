#include "engine/checksum_list.h"

#include <cerrno>

#include "engine/checksum_file.h"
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
    list.status = file.Error() == ENOENT ? ChecksumList::Missing : ChecksumList::Unreadable;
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
    if (!ParseDigestLine(line, platform::DigestKind::Sha256, digest, name) || !Names(name, base, index)) {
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
