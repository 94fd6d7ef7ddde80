/*
 * Converts between UTF-8 and UTF-16 through the shared win32 helpers, adding a lossy path for
 * malformed input. Comparison and display build on that widening, so they accept malformed bytes
 * too.
 */
#include "window/win32/text.h"

#include "platform/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

std::wstring Widen(const std::string& utf8) {
  std::wstring wide;
  if (win32::Widen(utf8, wide)) return wide;
  // Not UTF-8: the system replaces what it cannot read; the caller keeps the bytes.
  const int size = static_cast<int>(utf8.size());
  // The first call only counts the units needed; a count of zero leaves the result empty.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  wide.assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* utf16, size_t length) { return win32::Narrow(utf16, length); }

std::string Narrow(const std::wstring& utf16) { return win32::Narrow(utf16); }

bool IsUtf8(const std::string& bytes) {
  std::wstring wide;
  return win32::Widen(bytes, wide);
}

bool EqualFolded(const std::string& a, const std::string& b) {
  const std::wstring x = Widen(a), y = Widen(b);
  // Ordinal comparison ignores case without depending on the user's locale.
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

// The round trip turns malformed bytes into valid UTF-8, so the result may not match the original
// bytes.
std::string DisplayForm(const std::string& bytes) { return Narrow(Widen(bytes)); }

}  // namespace varo::platform
