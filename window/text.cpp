/*
 * Case-blind comparison that hands valid UTF-8 pairs to the backend's folding and loops over the
 * bytes itself otherwise.
 */
#include "window/text.h"

namespace varo::platform {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (IsUtf8(a) && IsUtf8(b)) return EqualFolded(a, b);
  // ASCII folding keeps the length, so unequal sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace varo::platform
