#pragma once
// Texts are UTF-8 inside the program; the window system takes UTF-16. These are the
// only crossings.
#include <string>

namespace varo::platform {

// UTF-16 form of UTF-8 bytes; a byte that is not UTF-8 becomes U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16, size_t length);
// True when the bytes are valid UTF-8, so that Widen loses nothing.
bool IsUtf8(const std::string& bytes);
// Equal ignoring letter case: Unicode folding where both texts are UTF-8, ASCII otherwise.
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace varo::platform
