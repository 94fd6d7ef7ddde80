#pragma once
// Helpers for tests on real files under Windows. They go straight to the wide-character
// API, not through the code under test, so that what they see on disk is independent.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace varo::test {

// Paths that tests build are full and spelled with backslashes: past MAX_PATH the
// verbatim form takes them as they are.
inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  if (!platform::win32::Widen(utf8, wide)) throw std::runtime_error("not UTF-8: " + utf8);
  if (wide.size() >= 240) wide = L"\\\\?\\" + wide;
  return wide;
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What follows the last backslash.
inline std::string LastName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

inline bool IsReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

inline void SetReadOnly(const std::string& path, bool readOnly) {
  if (!SetFileAttributesW(Wide(path).c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) {
    throw std::runtime_error("cannot set attributes of " + path);
  }
}

// Names in a folder, sorted, as UTF-8.
inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((Wide(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = platform::win32::Narrow(entry.cFileName, wcslen(entry.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder's names without the recovery files ("*.par2") that every split writes.
inline std::vector<std::string> ListWithoutRecovery(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& name : List(folder))
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".par2") != 0) names.push_back(name);
  return names;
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

// A fresh folder in the temporary folder, with Cyrillic letters and a blank in its name,
// removed with everything in it at the end; or in the folder `root` when one is given.
class TempDir {
 public:
  explicit TempDir(std::wstring root = {}) {
    if (root.empty()) {
      wchar_t base[MAX_PATH + 1];
      DWORD n = GetTempPathW(MAX_PATH + 1, base);
      if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
      root.assign(base, n);
    }
    if (root.back() != L'\\') root += L'\\';
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      std::wstring path = root + L"varo \x0442\x0435\x0441\x0442 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(path.c_str(), nullptr)) {
        m_wide = path;
        m_path = platform::win32::Narrow(path);
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempDir() { RemoveTree(m_wide); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // The folder with a trailing backslash, as the workers take it.
  std::string Folder() const { return m_path + "\\"; }
  std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

 private:
  std::wstring m_wide;
  std::string m_path;
};

// Bytes that differ from one offset to the next and from one length to another.
inline std::string Pattern(uint64_t length, uint32_t seed = 1) {
  std::string data(static_cast<size_t>(length), '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 12345u;
  char* p = data.data();
  for (uint64_t i = 0; i < length; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(p + i, &x, static_cast<size_t>(std::min<uint64_t>(8, length - i)));
  }
  return data;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD done = 0;
  BOOL ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
  if (!ok || done != data.size()) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  std::string data(static_cast<size_t>(size.QuadPart), '\0');
  DWORD done = 0;
  BOOL ok = data.empty() || ::ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
  if (!ok || done != data.size()) throw std::runtime_error("cannot read " + path);
  return data;
}

}  // namespace varo::test
