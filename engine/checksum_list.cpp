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

int ReadTextFile(const std::string& path, std::string& text) {
  platform::File file;
  if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary)) return file.Error();
  char buffer[64 * 1024];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) return file.Error();
    if (got == 0) return 0;
    text.append(buffer, static_cast<size_t>(got));
  }
}

ChecksumList ReadChecksumList(const std::string& listPath, const std::string& base) {
  ChecksumList list;
  // Lines end at LF alone: a carriage return may belong to a name.
  std::string text;
  if (int error = ReadTextFile(listPath, text)) {
    list.status = error == ENOENT ? ChecksumList::Missing : ChecksumList::Unreadable;
    list.error = error;
    return list;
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
