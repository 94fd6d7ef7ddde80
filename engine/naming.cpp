/*
 * Splits a path's last component into a base name and its ".@" suffix, and builds such names from
 * a base. ParseFragmentName reports no failure: it returns early with the flags settled so far.
 * The indices it accepts are exactly those FragmentFileName writes, so each number has one name.
 */
#include "engine/naming.h"

#include "platform/file.h"

namespace varo {

FragmentName ParseFragmentName(const std::string& path) {
  FragmentName name;
  name.folder = platform::FolderOf(path);
  name.file = path.substr(name.folder.size());
  name.base = name.file;
  name.marked = name.file.find(".@") != std::string::npos;
  const size_t dot = name.file.rfind('.');
  const size_t at = name.file.rfind('@');
  if (dot == std::string::npos || at == std::string::npos || at != dot + 1) return name;
  name.suffixed = true;
  name.base = name.file.substr(0, dot);
  name.suffix = name.file.substr(at + 1);
  name.list = name.suffix == kListSuffix;
  const std::string& digits = name.suffix;
  // Sixteen hex digits fill 64 bits. "0" and "1f" pass, "01" does not.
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
  // Runs once even for 0, giving "0"; 26 gives "1a".
  do {
    *--p = kDigits[index & 0xF];
    index >>= 4;
  } while (index);
  return base + ".@" + std::string(p, text + sizeof text);
}

std::string ListFileName(const std::string& base) { return base + ".@" + kListSuffix; }

std::string LockFileName(const std::string& base) { return base + ".@" + kLockSuffix; }

}  // namespace varo
