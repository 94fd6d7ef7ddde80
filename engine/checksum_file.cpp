/*
 * Turns the text of a checksum file into a SetChecksums, which the join then compares its computed
 * digests with. For a foreign set, ReadForeign walks kFormats in order, loads the first file that
 * exists, has ReadFormat parse it into a Listing of names and digests, and sorts those into one
 * digest per member or one for the joined file. For our own sets the work is left to
 * ReadChecksumList and its result is copied over. Failures come back as a status with an errno, a
 * line number or a member index, which ChecksumsProblemText turns into words.
 */
#include "engine/checksum_file.h"

#include <cerrno>
#include <optional>

#include "engine/checksum_list.h"
#include "engine/failure.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "engine/set_members.h"
#include "platform/file.h"
#include "platform/system.h"

namespace varo {
namespace {

using platform::DigestKind;

// One listed file: its name as the reader extracted it, and its digest in lower-case hex, as Hex
// returns it.
struct Entry {
  std::string name;
  std::string digest;
};

// What one format's reader finds: the names and digests it lists, or the line it fails at.
struct Listing {
  std::vector<Entry> entries;
  // Stays -1 except for a .crc file, the one format here that states a size.
  int64_t length = -1;
  // Counted from 1, so 0 means that the whole text was parsed.
  uint64_t badLine = 0;
};

// A whole small file into `text`; 0, or the errno (ENOENT when there is none).
int ReadTextFile(const std::string& path, std::string& text) {
  platform::File file;
  if (!file.Open(path, platform::File::modeRead | platform::File::typeBinary | platform::File::modeRegularOnly))
    return file.Error();
  char buffer[64 * 1024];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    // Text read before the error stays in `text`, so a caller must look at the result before using
    // it.
    if (got < 0) return file.Error();
    if (got == 0) return 0;
    text.append(buffer, static_cast<size_t>(got));
  }
}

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

// The lines of a file written on any system: LF or CRLF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // Empty lines are kept, so that index i is always line i + 1 in an error. A final newline adds
  // no extra line: "a\r\nb\n" gives "a" and "b".
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// "filename=NAME", "size=DECIMAL", "crc32=XXXXXXXX": the whole file's CRC-32.
Listing ReadCrc(const std::string& text) {
  Listing listing;
  std::string name, crc;
  bool haveSize = false;
  const auto lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (Trim(line).empty()) continue;
    const size_t eq = line.find('=');
    // A line without '=' gets an empty key, which matches none of the names below and so is
    // malformed.
    const std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    bool ok = true;
    if (key == "filename") {
      name = value;
      ok = !name.empty();
    } else if (key == "size") {
      // Eighteen digits at most keep the value under 10^18, which fits an int64_t, and digits
      // alone keep stoull from throwing.
      ok = !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos;
      if (ok) listing.length = static_cast<int64_t>(std::stoull(value));
      haveSize = ok;
    } else if (key == "crc32") {
      const auto hex = Hex(value, 8);
      ok = hex.has_value();
      if (ok) crc = *hex;
    } else {
      ok = false;
    }
    if (!ok) {
      listing.badLine = i + 1;
      return listing;
    }
  }
  if (name.empty() || crc.empty() || !haveSize) {
    listing.badLine = lines.size() + 1;
    return listing;
  }
  listing.entries.push_back({name, crc});
  return listing;
}

// "NAME CRC32" per line, the checksum after the last blank; ';' begins a comment.
Listing ReadSfv(const std::string& text) {
  Listing listing;
  const auto lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (Trim(line).empty() || line[0] == ';') continue;
    // Trailing blanks go first, or the last blank would lie after the checksum. "a b.001 1A2B3C4D
    // " splits at the blank before the 1, which leaves the name "a b.001" with its inner blank
    // intact.
    const std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
    const size_t blank = trimmed.find_last_of(" \t");
    const auto hex = blank == std::string::npos ? std::nullopt : Hex(trimmed.substr(blank + 1), 8);
    const std::string name = blank == std::string::npos ? std::string() : Trim(trimmed.substr(0, blank));
    if (!hex || name.empty()) {
      listing.badLine = i + 1;
      return listing;
    }
    listing.entries.push_back({name, *hex});
  }
  return listing;
}

Listing ReadDigestList(const std::string& text, DigestKind kind) {
  Listing listing;
  const auto lines = Lines(text);
  std::string digest, name;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only truly empty lines are skipped; one made of blanks goes to ParseDigestLine and fails
    // there.
    if (lines[i].empty()) continue;
    if (!ParseDigestLine(lines[i], kind, digest, name)) {
      listing.badLine = i + 1;
      return listing;
    }
    listing.entries.push_back({name, digest});
  }
  return listing;
}

struct Format {
  const char* extension;
  DigestKind kind;
};

// Strongest first: where several travel with a set, the strongest is read.
constexpr Format kFormats[] = {
    {"sha512", DigestKind::Sha512}, {"sha256", DigestKind::Sha256}, {"sha1", DigestKind::Sha1},
    {"md5", DigestKind::Md5},       {"sfv", DigestKind::Crc32},     {"crc", DigestKind::Crc32},
};

// An extension newly added to kFormats is read as a digest list unless it gets a branch here.
Listing ReadFormat(const Format& format, const std::string& text) {
  const std::string extension = format.extension;
  if (extension == "crc") return ReadCrc(text);
  if (extension == "sfv") return ReadSfv(text);
  return ReadDigestList(text, format.kind);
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

SetChecksums ReadForeign(const MemberSet& set) {
  SetChecksums sums;
  for (const Format& format : kFormats) {
    const std::string path = set.folder + set.output + "." + format.extension;
    std::string text;
    if (int error = ReadTextFile(path, text)) {
      // Only an absent file lets the search go on. One that exists but cannot be read ends it,
      // rather than letting a weaker format answer in its place.
      if (error == ENOENT) continue;
      sums.status = SetChecksums::Unreadable;
      sums.error = error;
      sums.path = path;
      return sums;
    }
    sums.path = path;
    sums.kind = format.kind;
    const Listing listing = ReadFormat(format, text);
    // Set ahead of the checks, so that each early return below reports it; Ok replaces it once the
    // digests are in place.
    sums.status = SetChecksums::Malformed;
    if (listing.badLine) {
      sums.line = listing.badLine;
      return sums;
    }
    // Lines naming other files are no concern of this set's.
    std::vector<std::string> byMember;
    std::vector<uint64_t> lineOf;
    std::string wholeDigest;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
      const Entry& entry = listing.entries[i];
      uint64_t index = 0;
      if (set.IsMember(entry.name, index)) {
        // The vector grows to the highest index named, so one line with a huge number could
        // exhaust memory. Entries from index 16777216 up are passed over.
        if (index >= (1u << 24)) continue;
        if (byMember.size() <= index) byMember.resize(static_cast<size_t>(index) + 1);
        // A member listed twice keeps the later digest. Slots nobody fills stay empty, which no
        // parsed digest can be, and so mark gaps: with members 0 and 2 listed, slot 1 is empty and
        // becomes `unlisted`.
        byMember[static_cast<size_t>(index)] = entry.digest;
      } else if (platform::SameFolderName(entry.name, set.output)) {
        wholeDigest = entry.digest;
      }
    }
    // Member digests win where the file also lists the joined file, whose digest is then dropped.
    if (!byMember.empty()) {
      for (size_t i = 0; i < byMember.size(); ++i) {
        if (byMember[i].empty()) {
          // A member left out between others: the file does not cover the set.
          sums.unlisted = static_cast<int64_t>(i);
          return sums;
        }
      }
      sums.digests = std::move(byMember);
    } else if (!wholeDigest.empty()) {
      sums.whole = true;
      sums.digests = {wholeDigest};
      sums.length = listing.length;
    } else {
      sums.line = listing.entries.empty() ? 1 : listing.entries.size();
      return sums;
    }
    sums.status = SetChecksums::Ok;
    return sums;
  }
  // Reached when none of the formats has a file; the status is still the initial Missing.
  return sums;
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

std::string ChecksumsProblemText(const MemberSet& set, const SetChecksums& sums) {
  // A gap is tested first because it also has the status Malformed, but with no line number to
  // report.
  if (sums.unlisted >= 0) return UnlistedText(set.MemberPath(static_cast<uint64_t>(sums.unlisted)), sums.path);
  return BadListText(sums.path, sums.error, sums.line);
}

std::string UnlistedMemberText(const MemberSet& set, const std::string& path, uint64_t listed) {
  if (set.kind == MemberSet::Ours) return UnrecordedMemberText(set.folder, set.output, path, listed);
  uint64_t extra = 0;
  // Listed members run from 0 without gaps, so the search for an extra one starts at index
  // `listed`.
  if (!set.MemberFrom(listed, extra)) return {};
  return UnlistedText(set.MemberPath(extra), path);
}

SetChecksums ReadSetChecksums(const MemberSet& set, platform::PauseGate* gate) {
  if (set.kind == MemberSet::Foreign) return ReadForeign(set);
  SetChecksums sums;
  sums.path = set.folder + ListFileName(set.output);
  // A set of neither kind has no list to read: it returns as Missing, with the path where ours
  // would be.
  if (set.kind != MemberSet::Ours) return sums;
  ChecksumList list = ReadChecksumList(sums.path, set.output, gate);
  sums.error = list.error;
  sums.line = list.line;
  // Moved over whatever the status is, so callers must check the status before they rely on the
  // digests.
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
