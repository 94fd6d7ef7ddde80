#pragma once
// Texts in the window layer are UTF-8 byte strings, which may hold bytes that are not
// UTF-8 (file names); what every backend says of them, and what each backend's text
// library answers (window/qt/text.cpp, window/win32/text.cpp).
#include <string>

namespace varo::platform {

// True when the bytes are valid UTF-8, so that the window system shows them unchanged.
bool IsUtf8(const std::string& bytes);
// UTF-8 of what the window system shows for a text: bytes that are not UTF-8 show as
// U+FFFD.
std::string DisplayForm(const std::string& bytes);
// Equal ignoring letter case: Unicode folding where both texts are UTF-8, ASCII otherwise.
bool EqualNoCase(const std::string& a, const std::string& b);
// Equal ignoring letter case, for two valid UTF-8 texts: the window system's folding.
bool EqualFolded(const std::string& a, const std::string& b);

}  // namespace varo::platform
