#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 calls. Names that are not valid UTF-16
// (an unpaired surrogate) still round-trip: such a surrogate takes its 3-byte form.
#include <string>

namespace varo::platform::win32 {

// False (errno EILSEQ) for bytes that are not UTF-8.
bool Widen(const std::string& text, std::wstring& wide);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, size_t length);

// A path for the wide-character file calls: false (errno ENOENT or EILSEQ) for an empty
// path or bytes that are not UTF-8. A long path takes the verbatim form ("\\?\"), the
// only one that reaches past MAX_PATH.
bool WidePath(const std::string& path, std::wstring& wide);

// errno for a Win32 error code (GetLastError).
int ErrnoFromWin32(unsigned long error);
// Sets errno from GetLastError(); returns -1 for the caller to pass on.
int FailWithLastError();

}  // namespace varo::platform::win32
