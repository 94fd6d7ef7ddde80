#pragma once
// Helpers for tests on real files under Windows, beside the portable ones of
// tests/common/files.h. They go straight to the wide-character API, not through the code
// under test, so that what they see on disk is independent.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/win32/text.h"
#include "tests/common/files.h"

namespace varo::test {

// Paths that tests build are full and spelled with backslashes: past MAX_PATH the
// verbatim form takes them as they are.
inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  if (!platform::win32::Widen(utf8, wide)) throw std::runtime_error("not UTF-8: " + utf8);
  if (wide.size() >= 240) wide = L"\\\\?\\" + wide;
  return wide;
}

// What follows the last backslash.
inline std::string LastName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

inline bool IsReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

inline void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace varo::test
