#include "engine/member_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/checksum_file.h"
#include "engine/naming.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"

namespace varo {
namespace {

uint64_t Base(bool letters) { return letters ? 26 : 10; }
char Symbol(bool letters, uint64_t value) { return static_cast<char>((letters ? 'a' : '0') + value); }

// b^w, or nullopt past 64 bits.
std::optional<uint64_t> Power(uint64_t b, size_t w) {
  uint64_t p = 1;
  for (size_t i = 0; i < w; ++i) {
    if (p > UINT64_MAX / b) return std::nullopt;
    p *= b;
  }
  return p;
}

// `value` in `width` symbols.
std::string Spell(bool letters, uint64_t value, size_t width) {
  std::string text(width, Symbol(letters, 0));
  for (size_t i = width; i-- > 0;) {
    text[i] = Symbol(letters, value % Base(letters));
    value /= Base(letters);
  }
  return text;
}

// The value of a suffix of one kind of symbol, or nullopt when it holds others.
std::optional<uint64_t> Value(bool letters, const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    const char low = letters ? 'a' : '0';
    const char high = letters ? 'z' : '9';
    if (c < low || c > high) return std::nullopt;
    if (value > (UINT64_MAX - 25) / 26) return std::nullopt;
    value = value * Base(letters) + static_cast<uint64_t>(c - low);
  }
  return value;
}

// Names in group g of a widening scheme: g last symbols, then g + 2 symbols whose first
// is not the last symbol.
std::optional<uint64_t> GroupSize(bool letters, size_t g) {
  const auto p = Power(Base(letters), g + 1);
  if (!p || *p > UINT64_MAX / (Base(letters) - 1)) return std::nullopt;
  return (Base(letters) - 1) * *p;
}

std::string Suffix(const MemberScheme& scheme, uint64_t number) {
  if (!scheme.growing) {
    const auto limit = Power(Base(scheme.letters), scheme.width);
    if (limit && number >= *limit) return {};
    return Spell(scheme.letters, number, scheme.width);
  }
  for (size_t g = 0;; ++g) {
    const auto size = GroupSize(scheme.letters, g);
    if (!size) return {};
    if (number < *size) {
      const char last = Symbol(scheme.letters, Base(scheme.letters) - 1);
      return std::string(g, last) + Spell(scheme.letters, number, g + 2);
    }
    number -= *size;
  }
}

// The number a suffix has in `scheme`, if it is one of its names.
std::optional<uint64_t> Number(const MemberScheme& scheme, const std::string& suffix) {
  if (!scheme.growing) {
    if (suffix.size() != scheme.width) return std::nullopt;
    return Value(scheme.letters, suffix);
  }
  const char last = Symbol(scheme.letters, Base(scheme.letters) - 1);
  size_t g = 0;
  while (g < suffix.size() && suffix[g] == last) ++g;
  if (suffix.size() != 2 * g + 2) return std::nullopt;
  const auto value = Value(scheme.letters, suffix.substr(g));
  if (!value) return std::nullopt;
  uint64_t number = *value;
  for (size_t i = 0; i < g; ++i) {
    const auto size = GroupSize(scheme.letters, i);
    if (!size || number > UINT64_MAX - *size) return std::nullopt;
    number += *size;
  }
  return number;
}

// How far past the last one found a folder that cannot be listed is searched.
constexpr uint64_t kSearchRun = 0x1000;

bool IsFile(const std::string& path) {
  platform::Stat st{};
  return platform::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The suffix in lower case where the file system takes case as the same; as it is elsewhere.
std::string FoldSuffix(const std::string& suffix) {
  std::string lower = suffix;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return platform::SameFolderName(lower, suffix) ? lower : suffix;
}

struct Split {
  std::string base, suffix;
};

std::optional<Split> SplitName(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return Split{fileName.substr(0, dot), FoldSuffix(fileName.substr(dot + 1))};
}

// Calls take(index, name) for each member a listing of the set's folder names; false
// when the folder cannot be listed.
template <typename Take>
bool EachListed(const MemberSet& set, Take take) {
  std::vector<std::string> names;
  if (!platform::ListFolder(set.folder, names)) return false;
  for (const auto& name : names) {
    uint64_t index = 0;
    // A checksum file beside the set may be spelt as a member ("x.sfv" among "x.aaa"...).
    if (set.kind == MemberSet::Foreign && IsChecksumFileName(name, set.output)) continue;
    if (set.IsMember(name, index)) take(index, name);
  }
  return true;
}

// For a folder that can be entered but not listed: members looked up by name from
// `first` on, until kSearchRun names in a row past `last` and every one found are
// missing, or take(index, stat) says that is enough.
template <typename Take>
void EachByName(const MemberSet& set, uint64_t first, uint64_t last, Take take) {
  for (uint64_t index = first; index >= first && (index <= last || index - last <= kSearchRun); ++index) {
    const std::string name = set.MemberName(index);
    if (name.empty()) return;  // past the last name the numbering has
    platform::Stat st {};
    if (platform::Sys().stat((set.folder + name).c_str(), &st) != 0) continue;
    last = std::max(last, index);
    if (!take(index, st)) return;
  }
}

}  // namespace

MemberSet OurSet(const std::string& folder, const std::string& base) {
  MemberSet set;
  set.kind = MemberSet::Ours;
  set.folder = folder;
  set.output = base;
  return set;
}

std::string MemberSet::MemberName(uint64_t index) const {
  if (kind == Ours) return FragmentFileName(output, index);
  if (kind != Foreign || index > UINT64_MAX - scheme.start) return {};
  const std::string suffix = Suffix(scheme, scheme.start + index);
  return suffix.empty() ? std::string() : output + "." + suffix;
}

bool MemberSet::IsMember(const std::string& fileName, uint64_t& index) const {
  if (kind == Ours) {
    const FragmentName parsed = ParseFragmentName(fileName);
    if (!parsed.folder.empty() || !parsed.indexed || !platform::SameFolderName(parsed.base, output)) return false;
    index = parsed.index;
    return true;
  }
  if (kind != Foreign) return false;
  const auto split = SplitName(fileName);
  if (!split || !platform::SameFolderName(split->base, output)) return false;
  const auto number = Number(scheme, split->suffix);
  if (!number || *number < scheme.start) return false;
  index = *number - scheme.start;
  return true;
}

bool MemberSet::MemberBeyond(uint64_t missing, uint64_t& found) const {
  bool any = false;
  const bool listed = EachListed(*this, [&](uint64_t index, const std::string& name) {
    if (index > missing && (!any || index < found) && IsFile(folder + name)) {
      found = index;
      any = true;
    }
  });
  if (!listed) {
    EachByName(*this, missing + 1, missing, [&](uint64_t index, const platform::Stat& st) {
      if (!S_ISREG(st.st_mode)) return true;
      found = index;
      any = true;
      return false;
    });
  }
  return any;
}

std::vector<uint64_t> MemberSet::Standing(uint64_t from) const {
  std::vector<uint64_t> members;
  const auto take = [&](uint64_t index, const auto&) {
    members.push_back(index);
    return true;
  };
  if (!EachListed(*this, take)) EachByName(*this, 0, from, take);
  return members;
}

bool MemberSet::MemberFrom(uint64_t from, uint64_t& found) const {
  const std::string name = MemberName(from);
  if (!name.empty() && IsFile(folder + name)) {
    found = from;
    return true;
  }
  return MemberBeyond(from, found);
}

MemberSet RecogniseSet(const std::string& path) {
  MemberSet set;
  const FragmentName ours = ParseFragmentName(path);
  set.folder = ours.folder;
  if (ours.marked) {
    set.kind = MemberSet::Ours;
    set.output = ours.base;
    return set;
  }
  const auto split = SplitName(ours.file);
  if (!split || split->suffix.size() < 2) return {};
  const bool letters = split->suffix[0] >= 'a' && split->suffix[0] <= 'z';
  if (!Value(letters, split->suffix)) return {};
  set.kind = MemberSet::Foreign;
  set.output = split->base;

  // The numberings this name can be part of: its own width, or GNU split's widening one
  // from two symbols, numbered from 0 or (digits) from 1.
  std::vector<MemberScheme> schemes;
  const std::vector<uint64_t> starts = letters ? std::vector<uint64_t>{0} : std::vector<uint64_t>{0, 1};
  for (bool growing : {false, true}) {
    if (growing && split->suffix.size() % 2 != 0) continue;
    for (uint64_t start : starts) schemes.push_back({letters, growing ? 2 : split->suffix.size(), start, growing});
  }
  // The set starts where the common tools start it, and that first member must be there:
  // otherwise "movie.mkv" beside "movie.srt" would read as two volumes of one set.
  for (const MemberScheme& scheme : schemes) {
    set.scheme = scheme;
    const auto number = Number(scheme, split->suffix);
    if (!number || *number < scheme.start) continue;
    const uint64_t chosen = *number - scheme.start;
    if (chosen != 0 && !IsFile(set.MemberPath(0))) continue;
    // A fixed two-symbol set and a widening one share their names up to "yz"/"89":
    // past that only the widening one's next names tell them apart.
    if (scheme.width == 2 && !scheme.growing && split->suffix.size() == 2) {
      MemberSet wide = set;
      wide.scheme.growing = true;
      const uint64_t edge = *GroupSize(letters, 0) - scheme.start;
      if (!IsFile(set.MemberPath(edge)) && IsFile(wide.MemberPath(edge))) set.scheme = wide.scheme;
    }
    uint64_t other = 0;
    if (chosen > 0 || IsFile(set.MemberPath(1)) || set.MemberBeyond(0, other)) return set;
  }
  return {};
}

MemberSet SetOfChecksumFile(const std::string& path) {
  const FragmentName name = ParseFragmentName(path);
  if (name.marked) return {};
  const std::string output = OutputOfChecksumFile(name.file);
  if (output.empty()) return {};
  // Where the common tools start a set: split's "aa", "00", "01" (from 1), 7-Zip's "001".
  for (const char* first : {"001", "000", "00", "01", "aa", "0001", "0000", "aaa", "aaaa"}) {
    const std::string member = name.folder + output + "." + first;
    if (!IsFile(member)) continue;
    MemberSet set = RecogniseSet(member);
    if (set.kind == MemberSet::Foreign && set.output == output) return set;
  }
  return {};
}

ArchiveKind SniffArchive(const std::string& firstMember) {
  platform::File file;
  unsigned char head[8] = {};
  if (!file.Open(firstMember, platform::File::modeRead | platform::File::typeBinary)) return ArchiveKind::None;
  const int64_t got = file.Read(head, sizeof head);
  const auto starts = [&](const char* magic, size_t length) {
    return got >= static_cast<int64_t>(length) && std::memcmp(head, magic, length) == 0;
  };
  if (starts("7z\xBC\xAF\x27\x1C", 6)) return ArchiveKind::SevenZip;
  if (starts("Rar!\x1A\x07", 6)) return ArchiveKind::Rar;
  if (starts("PK\x07\x08", 4)) return ArchiveKind::SpannedZip;
  return ArchiveKind::None;
}

}  // namespace varo
