#include "engine/checksum_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/line_reader.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "platform/file.h"
#include "platform/system.h"

namespace varo {
namespace {

using platform::DigestKind;

// What one line of a checksum file gives: a name and its digest, or nothing to take.
struct Entry {
  std::string name;
  std::string digest;
};

// A foreign file's lines are never longer than a long path, escaped, and a digest.
constexpr size_t kLongestLine = 16 * 1024;
// Volumes a foreign checksum file may list, so that what it holds bounds the memory its
// reading takes.
constexpr uint64_t kMostListed = 100000;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts exactly `length` hex digits and lowers them, because digests are later compared as plain
// strings: "1A2B3C4D" comes back as "1a2b3c4d", while a digit too few or too many gives nullopt.
std::optional<std::string> Hex(const std::string& text, size_t length) {
  if (text.size() != length) return std::nullopt;
  std::string lower;
  for (char c : text) {
    if (!IsHex(c)) return std::nullopt;
    lower += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // Without this, text of nothing but blanks would pass npos to substr, which throws.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One format's reading, a line at a time: false for a line not in it; `entry` filled
// when the line gives one.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual bool Take(const std::string& line, std::optional<Entry>& entry) = 0;
  // Once the lines end: what the file gives as a whole, or its reason to be refused.
  virtual std::string Finish(std::optional<Entry>&) { return {}; }
};

// "filename=NAME", "size=DECIMAL", "crc32=XXXXXXXX": the whole file's CRC-32.
class CrcReader : public FormatReader {
 public:
  explicit CrcReader(const std::string& path, int64_t& length) : m_path(path), m_length(length) {}
  bool Take(const std::string& line, std::optional<Entry>&) override {
    if (Trim(line).empty()) return true;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "filename") {
      m_name = value;
      return !m_name.empty();
    }
    if (key == "size") {
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      m_length = static_cast<int64_t>(std::stoull(value));
      return true;
    }
    if (key == "crc32") {
      const auto hex = Hex(value, 8);
      if (hex) m_crc = *hex;
      return hex.has_value();
    }
    return false;
  }
  std::string Finish(std::optional<Entry>& entry) override {
    if (m_name.empty() && m_crc.empty() && m_length < 0) return {};
    std::string lacks;
    for (const auto& [key, absent] : {std::pair{"filename=", m_name.empty()}, std::pair{"size=", m_length < 0},
                                      std::pair{"crc32=", m_crc.empty()}})
      if (absent) lacks += (lacks.empty() ? "" : ", ") + std::string(key);
    if (!lacks.empty()) return DisplayName(m_path) + " has no " + lacks + " line";
    entry = Entry{m_name, m_crc};
    return {};
  }

 private:
  const std::string& m_path;
  int64_t& m_length;
  std::string m_name, m_crc;
};

// "NAME CRC32" per line, the checksum after the last blank; ';' begins a comment.
class SfvReader : public FormatReader {
 public:
  bool Take(const std::string& line, std::optional<Entry>& entry) override {
    if (Trim(line).empty() || line[0] == ';') return true;
    const std::string trimmed = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    const size_t blank = trimmed.find_last_of(" \t");
    if (blank == std::string::npos) return false;
    const auto hex = Hex(trimmed.substr(blank + 1), 8);
    const std::string name = Trim(trimmed.substr(0, blank));
    if (!hex || name.empty()) return false;
    entry = Entry{name, *hex};
    return true;
  }
};

class DigestListReader : public FormatReader {
 public:
  explicit DigestListReader(DigestKind kind) : m_kind(kind) {}
  bool Take(const std::string& line, std::optional<Entry>& entry) override {
    // Written on any system: a CR before the LF is the line's end.
    const std::string text = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    if (text.empty()) return true;
    Entry e;
    if (!ParseDigestLine(text, m_kind, e.digest, e.name)) return false;
    entry = std::move(e);
    return true;
  }

 private:
  DigestKind m_kind;
};

struct Format {
  const char* extension;
  DigestKind kind;
};

// Strongest first: where several travel with a set, the strongest is read.
constexpr Format kFormats[] = {
    {"sha512", DigestKind::Sha512}, {"sha256", DigestKind::Sha256}, {"sha1", DigestKind::Sha1},
    {"md5", DigestKind::Md5},       {"sfv", DigestKind::Crc32},     {"crc", DigestKind::Crc32},
};

std::unique_ptr<FormatReader> ReaderOf(const Format& format, const std::string& path, int64_t& length) {
  const std::string extension = format.extension;
  if (extension == "crc") return std::make_unique<CrcReader>(path, length);
  if (extension == "sfv") return std::make_unique<SfvReader>();
  return std::make_unique<DigestListReader>(format.kind);
}

const char* TagOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return "MD5";
    case DigestKind::Sha1: return "SHA1";
    case DigestKind::Sha256: return "SHA256";
    case DigestKind::Sha512: return "SHA512";
    // Has no tag: both Crc32 formats have readers of their own, so ReadFormat never takes this
    // kind to ParseDigestLine.
    case DigestKind::Crc32: break;
  }
  return "";
}

// Undoes the escapes \\, \n and \r, so a backslash followed by n becomes a newline. Any other
// escape, or a lone backslash at the end, returns false with `name` partly filled.
bool Unescape(const std::string& text, std::string& name) {
  name.clear();
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] != '\\') {
      name += text[pos];
      continue;
    }
    if (++pos == text.size()) return false;
    switch (text[pos]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// A digest a line gives for a member, by the member's index.
struct Listed {
  uint64_t index;
  uint64_t line;
  std::string digest;
};

// The digests `listed` in the checksum file `path` put in member order into `sums`;
// false, with the reason, where two lines contradict each other or a member is left out.
bool ByMember(const MemberSet& set, const std::string& path, std::vector<Listed>& listed, SetChecksums& sums) {
  // By member, the file's order among equals: a later line that contradicts an earlier
  // one is the one named.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.index < b.index; });
  std::vector<std::string> byMember;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i > 0 && listed[i].index == listed[i - 1].index) {
      if (listed[i].digest != listed[i - 1].digest) {
        const Listed& later = listed[i].line > listed[i - 1].line ? listed[i] : listed[i - 1];
        const Listed& earlier = &later == &listed[i] ? listed[i - 1] : listed[i];
        sums.problem = ContradictionText(path, later.line, earlier.line, set.MemberName(later.index));
        return false;
      }
      continue;
    }
    if (listed[i].index != byMember.size()) {
      // A member left out between others: the file does not cover the set.
      sums.unlisted = static_cast<int64_t>(byMember.size());
      return false;
    }
    byMember.push_back(std::move(listed[i].digest));
  }
  sums.digests = std::move(byMember);
  return true;
}

// Reads one checksum file of a foreign set into `sums`: Ok, Malformed with the reason,
// or Unreadable; Missing when there is none.
void ReadForeignFile(const MemberSet& set, const Format& format, const std::string& path, SetChecksums& sums,
                     platform::PauseGate* gate) {
  sums = SetChecksums();
  sums.path = path;
  sums.kind = format.kind;
  LineReader reader;
  if (const int error = reader.Open(path)) {
    sums.status = error == ENOENT ? SetChecksums::Missing : SetChecksums::Unreadable;
    sums.error = error;
    return;
  }
  const std::unique_ptr<FormatReader> parse = ReaderOf(format, path, sums.length);
  sums.status = SetChecksums::Malformed;
  // Lines naming other files are no concern of this set's.
  std::vector<Listed> listed;
  std::string wholeDigest;
  uint64_t wholeLine = 0, entries = 0;
  std::string line;
  std::optional<Entry> entry;
  const auto take = [&](uint64_t number) {
    ++entries;
    uint64_t index = 0;
    if (set.IsMember(entry->name, index)) {
      if (index >= (1u << 24)) return true;
      if (listed.size() >= kMostListed) {
        sums.problem = DisplayName(path) + " lists more than " + CountText(kMostListed) + " volumes";
        return false;
      }
      listed.push_back({index, number, std::move(entry->digest)});
    } else if (platform::SameFolderName(entry->name, set.output)) {
      if (!wholeDigest.empty() && wholeDigest != entry->digest) {
        sums.problem = ContradictionText(path, number, wholeLine, entry->name);
        return false;
      }
      wholeDigest = entry->digest;
      wholeLine = number;
    }
    return true;
  };
  for (bool more = true; more;) {
    entry.reset();
    switch (reader.Next(line, kLongestLine, gate)) {
      case LineReader::Line:
        if (!parse->Take(line, entry)) {
          sums.line = reader.Number();
          return;
        }
        if (entry && !take(reader.Number())) return;
        break;
      case LineReader::TooLong:
        sums.line = reader.Number();
        return;
      case LineReader::Unreadable:
        sums.status = SetChecksums::Unreadable;
        sums.error = reader.Error();
        return;
      case LineReader::Cancelled:
        sums.status = SetChecksums::Cancelled;
        return;
      case LineReader::End:
        more = false;
        break;
    }
  }
  sums.problem = parse->Finish(entry);
  if (!sums.problem.empty()) return;
  if (entry && !take(reader.Number())) return;
  if (entries == 0) {
    sums.empty = true;
    sums.problem = DisplayName(path) + " is empty";
    return;
  }
  if (!listed.empty()) {
    if (!ByMember(set, path, listed, sums)) return;
  } else if (!wholeDigest.empty()) {
    sums.whole = true;
    sums.digests = {wholeDigest};
  } else {
    sums.problem = DisplayName(path) + " names none of the volumes of " + set.output;
    return;
  }
  sums.status = SetChecksums::Ok;
}

SetChecksums ReadForeign(const MemberSet& set, platform::PauseGate* gate) {
  // An empty or unreadable file gives way to the next one that reads, with a word of it.
  SetChecksums first, sums;
  for (const Format& format : kFormats) {
    ReadForeignFile(set, format, set.folder + set.output + "." + format.extension, sums, gate);
    if (sums.status == SetChecksums::Missing) continue;
    const bool givesWay = sums.status == SetChecksums::Unreadable || sums.empty;
    if (!givesWay) {
      if (first.status != SetChecksums::Missing && sums.status == SetChecksums::Ok)
        sums.note = ChecksumsProblemText(set, first) + "; checked against " + DisplayName(sums.path) + " instead";
      return sums;
    }
    if (first.status == SetChecksums::Missing) first = sums;
  }
  return first;
}

}  // namespace

// Reads both coreutils layouts, trying the tagged one first. `digest` may already be overwritten
// when an empty or badly escaped name makes the result false, so the outputs count only on true.
bool ParseDigestLine(const std::string& line, DigestKind kind, std::string& digest, std::string& name) {
  const size_t hexLength = platform::DigestLength(kind);
  // The leading backslash marks the whole line as escaped and belongs to neither digest nor name;
  // it is cut off before either layout is matched.
  const bool escaped = !line.empty() && line[0] == '\\';
  const std::string body = escaped ? line.substr(1) : line;
  const std::string tag = std::string(TagOf(kind)) + " (";
  if (body.compare(0, tag.size(), tag) == 0) {
    // "TAG (name) = hex": the name ends at the last ") = ".
    const size_t close = body.rfind(") = ");
    // Searching from the end lets a name contain the separator itself: "MD5 (a) = b) = " and its
    // hex give the name "a) = b".
    if (close == std::string::npos || close < tag.size()) return false;
    const auto hex = Hex(body.substr(close + 4), hexLength);
    if (!hex) return false;
    digest = *hex;
    if (escaped) return Unescape(body.substr(tag.size(), close - tag.size()), name) && !name.empty();
    name = body.substr(tag.size(), close - tag.size());
    return !name.empty();
  }
  // Guarantees that both separator characters exist before they are indexed. For MD5 the hex fills
  // 0 to 31, the separators are at 32 and 33, and the name starts at 34.
  if (body.size() < hexLength + 2) return false;
  const auto hex = Hex(body.substr(0, hexLength), hexLength);
  if (!hex) return false;
  // Two blanks, or a blank and '*' (binary mode, which means the same here).
  if (body[hexLength] != ' ' || (body[hexLength + 1] != ' ' && body[hexLength + 1] != '*')) return false;
  digest = *hex;
  const std::string rest = body.substr(hexLength + 2);
  if (escaped) return Unescape(rest, name) && !name.empty();
  name = rest;
  return !name.empty();
}

// Goes through the same table as ReadForeign, so the names recognised and the files read stay in
// step.
bool IsChecksumFileName(const std::string& fileName, const std::string& output) {
  for (const Format& format : kFormats)
    if (platform::SameFolderName(fileName, output + "." + format.extension)) return true;
  return false;
}

std::string OutputOfChecksumFile(const std::string& fileName) {
  for (const Format& format : kFormats) {
    const std::string ending = std::string(".") + format.extension;
    if (fileName.size() <= ending.size()) continue;
    const size_t cut = fileName.size() - ending.size();
    if (platform::SameFolderName(fileName.substr(cut), ending)) return fileName.substr(0, cut);
  }
  return {};
}

std::string ChecksumsProblemText(const MemberSet& set, const SetChecksums& sums) {
  if (!sums.problem.empty()) return sums.problem;
  if (sums.unlisted >= 0) return UnlistedText(set.MemberPath(static_cast<uint64_t>(sums.unlisted)), sums.path);
  return BadListText(sums.path, sums.error, sums.line);
}

std::string UnlistedMemberText(const MemberSet& set, const std::string& path, uint64_t listed) {
  // A list cut short after its last line leaves the very next one: asked first.
  uint64_t extra = 0;
  if (!set.MemberFrom(listed, extra)) return {};
  return UnlistedText(set.MemberPath(extra), path);
}

SetChecksums ReadSetChecksums(const MemberSet& set, platform::PauseGate* gate) {
  if (set.kind == MemberSet::Foreign) return ReadForeign(set, gate);
  SetChecksums sums;
  sums.path = set.folder + ListFileName(set.output);
  if (set.kind != MemberSet::Ours) return sums;
  ChecksumList list = ReadChecksumList(sums.path, set.output, gate);
  sums.error = list.error;
  sums.line = list.line;
  sums.ours = std::move(list.digests);
  switch (list.status) {
    case ChecksumList::Ok: sums.status = SetChecksums::Ok; break;
    case ChecksumList::Missing: sums.status = SetChecksums::Missing; break;
    case ChecksumList::Unreadable: sums.status = SetChecksums::Unreadable; break;
    case ChecksumList::Malformed: sums.status = SetChecksums::Malformed; break;
    case ChecksumList::Cancelled: sums.status = SetChecksums::Cancelled; break;
  }
  return sums;
}

}  // namespace varo
