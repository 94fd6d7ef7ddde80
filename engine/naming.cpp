/*
 * Builds the names a set's files carry from its base name, and takes such a name apart again.
 * ParseFragmentName tries the recovery pattern first, through IsRecoveryFileName, because the part
 * after ".@" holds dots of its own there; only then does it split at the last dot. An index reads
 * back only in the spelling FragmentFileName gives it.
 */
#include "engine/naming.h"

#include <algorithm>
#include <string_view>

#include "platform/file.h"
#include "platform/system.h"

namespace varo {

FragmentName ParseFragmentName(const std::string& path) {
  FragmentName name;
  name.folder = platform::FolderOf(path);
  name.file = path.substr(name.folder.size());
  name.base = name.file;
  name.marked = name.file.find(".@") != std::string::npos;
  // Recovery files end in ".par2" after the set's ".@.".
  constexpr std::string_view kRecoveryEnd = ".par2";
  const size_t recoveryAt = name.file.find(".@.");
  // ".@." and ".par2" share a dot, hence + 2: "x.@.par2" has 8 characters and just passes with 1 +
  // 2 + 5.
  if (recoveryAt != std::string::npos && name.file.size() >= recoveryAt + 2 + kRecoveryEnd.size() &&
      IsRecoveryFileName(name.file, name.file.substr(0, recoveryAt))) {
    name.suffixed = true;
    name.recovery = true;
    name.base = name.file.substr(0, recoveryAt);
    name.suffix = name.file.substr(recoveryAt + 2);
    return name;
  }
  const size_t dot = name.file.rfind('.');
  const size_t at = name.file.rfind('@');
  if (dot == std::string::npos || at == std::string::npos || at != dot + 1) return name;
  name.suffixed = true;
  name.base = name.file.substr(0, dot);
  name.suffix = name.file.substr(at + 1);
  name.list = name.suffix == kListSuffix;
  const std::string& digits = name.suffix;
  // Leading zeros are refused so that each index has one spelling, and 16 hex digits fill 64 bits,
  // so the shift below loses nothing.
  if (digits.empty() || digits.size() > 16 || (digits.size() > 1 && digits[0] == '0')) return name;
  uint64_t index = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return name;
    index = index << 4 | static_cast<uint64_t>(v);
  }
  name.indexed = true;
  name.index = index;
  return name;
}

std::string FragmentFileName(const std::string& base, uint64_t index) {
  static const char kDigits[] = "0123456789abcdef";
  char text[17];
  char* p = text + sizeof text;
  // Fills the buffer from its end; the body runs once even for 0, giving ".@0", and 31 gives 'f',
  // then '1' before it.
  do {
    *--p = kDigits[index & 0xF];
    index >>= 4;
  } while (index);
  return base + ".@" + std::string(p, text + sizeof text);
}

std::string ListFileName(const std::string& base) { return base + ".@" + kListSuffix; }

std::string RecoveryIndexFileName(const std::string& base) { return base + ".@.par2"; }

std::string RecoveryVolumeFileName(const std::string& base, uint32_t first, uint32_t count, uint32_t total) {
  // A total of 8 still gives two digits ("vol00+08"), one of 120 gives three.
  const size_t width = std::max<size_t>(2, std::to_string(total).size());
  auto padded = [&](uint32_t value) {
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
  };
  return base + ".@.vol" + padded(first) + "+" + padded(count) + ".par2";
}

bool IsRecoveryFileName(const std::string& file, const std::string& base) {
  if (platform::SameFolderName(file, RecoveryIndexFileName(base))) return true;
  // "<base>.@.vol<digits>+<digits>.par2", as this program and stock tools name volumes,
  // read from the end; the letters and the base compared as the folder compares names.
  constexpr std::string_view kTail = ".par2", kVol = "vol", kMark = ".@.";
  if (file.size() < kMark.size() + kVol.size() + 3 + kTail.size()) return false;
  size_t end = file.size() - kTail.size();
  if (!platform::SameFolderName(file.substr(end), std::string(kTail))) return false;
  // Moves `at` back over a run of digits and tells whether there was one. In "x.@.vol00+08.par2"
  // `end` goes from 12 to 10, past the '+' to 9, then to 7, 4 and 1, which leaves "x" as the base.
  const auto digits = [&](size_t& at) {
    const size_t from = at;
    while (at > 0 && file[at - 1] >= '0' && file[at - 1] <= '9') --at;
    return at < from;
  };
  if (!digits(end) || end == 0 || (file[end - 1] != '+' && file[end - 1] != '-')) return false;
  --end;
  // Keeps the two unsigned subtractions below from wrapping.
  if (!digits(end) || end < kMark.size() + kVol.size()) return false;
  end -= kVol.size();
  if (!platform::SameFolderName(file.substr(end, kVol.size()), std::string(kVol))) return false;
  end -= kMark.size();
  return file.compare(end, kMark.size(), kMark) == 0 && platform::SameFolderName(file.substr(0, end), base);
}
// These suffixes start with letters past 'f', so ParseFragmentName finds no index in them.
std::string LockFileName(const std::string& base) { return base + ".@" + kLockSuffix; }
std::string JournalFileName(const std::string& base) { return base + ".@" + kJournalSuffix; }
std::string PendingFileName(const std::string& base) { return base + ".@" + kPendingSuffix; }

std::string InPlaceFileName(const std::string& base) { return base + ".@" + kInPlaceSuffix; }

}  // namespace varo
