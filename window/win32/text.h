#pragma once
// Texts are UTF-8 inside the program; the window system takes UTF-16. The crossings
// themselves are the services' (platform/win32/text.h); this adds what windows need.
#include <string>

#include "window/text.h"

namespace varo::platform {

// UTF-16 form of UTF-8 bytes, for showing; bytes that are not UTF-8 show as U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16, size_t length);

}  // namespace varo::platform
