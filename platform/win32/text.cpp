/*
 * Converts text between the program's UTF-8 and the UTF-16 of Win32 calls, prepares paths for
 * those calls and turns Win32 error codes into errno values. Widen decodes strictly and stops at
 * the first bad sequence; WidePath builds on it and adds a prefix to long paths. Narrow goes the
 * other way and has no failure result.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <cerrno>

namespace varo::platform::win32 {

bool Widen(const std::string& text, std::wstring& wide) {
  wide.clear();
  wide.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned c = *p;
    unsigned cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      // Leads C0 and C1 could only spell values under 0x80, so they go to the error branch and
      // two-byte forms need no overlong test below.
      cp = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xF0 && c < 0xF5) {
      cp = c & 0x07;
      extra = 3;
    } else {
      errno = EILSEQ;
      return false;
    }
    // The whole sequence must lie before end, or the loop below would read past it: E2 82 at the
    // end has 2 bytes left and extra 2, so it fails.
    if (end - p <= extra) {
      errno = EILSEQ;
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        errno = EILSEQ;
        return false;
      }
      cp = cp << 6 | (p[i] & 0x3Fu);
    }
    // Overlong forms and code points past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      errno = EILSEQ;
      return false;
    }
    p += extra + 1;
    // U+1F600 leaves 0xF600, which gives the pair D83D DE00. A surrogate value from a 3-byte form
    // takes the other branch unchanged, so what Narrow made of it comes back.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(cp));
    }
  }
  return true;
}

std::string Narrow(const wchar_t* wide, size_t length) {
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned cp = static_cast<unsigned short>(wide[i]);
    // Only a high surrogate followed by a low one is joined, and ++i then skips the low one. One
    // left alone stays under 0x10000 and takes three bytes below, D800 becoming ED A0 80.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length) {
      unsigned low = static_cast<unsigned short>(wide[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      text.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      text.push_back(static_cast<char>(0xC0 | cp >> 6));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | cp >> 12));
      text.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | cp >> 18));
      text.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return text;
}

std::string Narrow(const std::wstring& wide) { return Narrow(wide.data(), wide.size()); }

bool WidePath(const std::string& path, std::wstring& wide) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!Widen(path, wide)) return false;
  // Folders already stop short of MAX_PATH at 248; stay below that with room for a name's end.
  constexpr size_t kLong = 240;
  if (wide.size() < kLong || wide.rfind(L"\\\\?\\", 0) == 0) return true;
  // The verbatim form is taken as it stands: a full path with backslashes only and no "."
  // or ".." parts, which is what GetFullPathNameW makes of it.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return true;  // the call itself will say what is wrong
  // Without a buffer the call returns the size including the terminating null; on success below it
  // returns the length without it, hence the resize.
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A result that no longer fits, as when the current folder changed between the two calls, leaves
  // the path as given.
  if (n == 0 || n >= full.size()) return true;
  full.resize(n);
  // C:\a becomes \\?\C:\a, while \\server\share loses its two leading backslashes and becomes
  // \\?\UNC\server\share.
  wide = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

// Codes with no case of their own, 0 among them, give EIO, so the result is never 0.
int ErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      // Device faults, aborted transfers and whatever else: a failed transfer.
      return EIO;
  }
}

int FailWithLastError() {
  // Call this straight after the failed call, since another API call in between may replace the
  // thread's last error.
  errno = ErrnoFromWin32(GetLastError());
  return -1;
}

}  // namespace varo::platform::win32
