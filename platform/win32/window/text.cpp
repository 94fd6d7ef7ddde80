/*
 * Converts between UTF-8 and UTF-16 through the system's converters and compares texts without
 * regard to case. Each conversion calls the system twice, first for the size, then to fill the
 * string. Neither direction reports bad input; IsUtf8 is the strict test, by which EqualNoCase
 * chooses how to compare.
 */
#include "platform/win32/window/text.h"

#include "platform/win32/window/win32.h"

namespace varo::platform {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* utf16, size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, utf16, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.data(), utf16.size()); }

bool IsUtf8(const std::string& bytes) {
  // The call below returns 0 for empty input as it does for bad bytes, so empty text is answered
  // first.
  if (bytes.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                               nullptr, 0) > 0;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (IsUtf8(a) && IsUtf8(b)) {
    const std::wstring x = Widen(a), y = Widen(b);
    // The result is no truth value: less and greater are nonzero too, and 0 means the call failed.
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                  TRUE) == CSTR_EQUAL;
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes above 0x7F are compared as they are, so E9 and C9 differ here.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace varo::platform
