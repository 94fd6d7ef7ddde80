#pragma once
// Real files in a temporary folder, for tests on every platform. Paths are UTF-8 and
// spelled with the platform's separator, as the program takes them; the helpers go
// through the standard library, not the code under test, so that what they see on disk
// does not depend on it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/path.h"

namespace varo::test {

namespace fs = std::filesystem;

// The standard library's path of a UTF-8 path. Where names are UTF-16 (Windows), a long
// absolute path takes the verbatim form, which has no length limit and no '/'.
inline fs::path FsPath(const std::string& utf8) {
  std::u8string text(utf8.begin(), utf8.end());
  if constexpr (fs::path::preferred_separator == '\\') {
    if (text.size() >= 240 && text.size() > 2 && text[1] == u8':') {
      std::replace(text.begin(), text.end(), u8'/', u8'\\');
      text = u8"\\\\?\\" + text;
    }
  }
  return fs::path(text);
}

// A name of the standard library's path as UTF-8.
inline std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Lets whatever the test made read-only be removed again.
inline void MakeWritable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
}

// A fresh folder in the temporary folder, with Cyrillic letters and a blank in its name
// ("varo тест …"), removed with everything in it at the end.
class TempDir {
 public:
  TempDir() : TempDir(fs::temp_directory_path()) {}
  // In the folder `base` instead.
  explicit TempDir(const fs::path& base) {
    std::random_device random;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const fs::path path = base / FsPath("varo \xd1\x82\xd0\xb5\xd1\x81\xd1\x82 " + std::to_string(random() % 1000000000u));
      std::error_code ec;
      if (fs::create_directory(path, ec)) {
        m_path = Utf8(path);
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    const fs::path root = FsPath(m_path);
    MakeWritable(root);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_symlink(ec)) MakeWritable(it->path());
    }
    fs::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // The folder with a trailing separator, as the workers take it.
  std::string Folder() const { return m_path + platform::kPathSeparator; }
  std::string operator/(const std::string& name) const { return Folder() + name; }

 private:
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
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string data(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return data;
}

// Whether anything stands under the name (a dangling link too).
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(FsPath(path), ec).type() != fs::file_type::not_found && !ec;
}

// Names in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(FsPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(Utf8(it->path().filename()));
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

// A folder as the workers take it: with a trailing separator.
// The lines of a program's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline std::string Folder(const std::string& path) { return path + platform::kPathSeparator; }
inline void MakeFolder(const std::string& path) { fs::create_directories(FsPath(path)); }
// Removes a file or an empty folder; true when it was there.
inline bool Remove(const std::string& path) { return fs::remove(FsPath(path)); }
inline void RemoveAll(const std::string& path) { fs::remove_all(FsPath(path)); }
inline void Rename(const std::string& from, const std::string& to) { fs::rename(FsPath(from), FsPath(to)); }
inline void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(FsPath(from), FsPath(to), fs::copy_options::overwrite_existing);
}
inline uint64_t FileSize(const std::string& path) { return fs::file_size(FsPath(path)); }
// Cuts or lengthens a file; what is added reads as zeros (a hole where the file system keeps them).
inline void Resize(const std::string& path, uint64_t length) { fs::resize_file(FsPath(path), length); }
inline bool IsFolder(const std::string& path) { return fs::is_directory(FsPath(path)); }
inline bool IsEmptyFolder(const std::string& path) { return fs::is_empty(FsPath(path)); }
inline std::string CurrentFolder() { return Utf8(fs::current_path()); }
inline void ChangeFolder(const std::string& path) { fs::current_path(FsPath(path)); }

// Makes a file read-only (no write permission on POSIX, the read-only attribute on
// Windows), or writable again.
inline void SetReadOnly(const std::string& path, bool readOnly = true) {
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if (readOnly) {
    fs::permissions(FsPath(path), write, fs::perm_options::remove);
  } else {
    fs::permissions(FsPath(path), fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace varo::test
