#include "window/win32/text.h"

#include "platform/win32/text.h"
#include "window/win32/win32.h"

namespace varo::platform {

std::wstring Widen(const std::string& utf8) {
  std::wstring wide;
  if (win32::Widen(utf8, wide)) return wide;
  // Not UTF-8: the system replaces what it cannot read; the caller keeps the bytes.
  const int size = static_cast<int>(utf8.size());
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

bool EqualNoCase(const std::string& a, const std::string& b) {
  std::wstring x, y;
  if (win32::Widen(a, x) && win32::Widen(b, y)) {
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                  TRUE) == CSTR_EQUAL;
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char p = a[i], q = b[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (q >= 'A' && q <= 'Z') q = static_cast<char>(q - 'A' + 'a');
    if (p != q) return false;
  }
  return true;
}

}  // namespace varo::platform
