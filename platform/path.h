#pragma once
// Paths as the platform spells them: '/' on Linux, where a backslash is an ordinary
// character of a name; '\' on Windows, which takes a forward slash for one too.
#include <string>

namespace varo::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Position of the last separator, or npos.
inline size_t LastSeparator(const std::string& path) {
#ifdef _WIN32
  return path.find_last_of("\\/");
#else
  return path.rfind(kPathSeparator);
#endif
}

// The last component: what follows the last separator, or the whole path without one.
inline std::string LastComponent(const std::string& path) {
  size_t sep = LastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The folder of a path with its trailing separator, or "" when the path has none.
inline std::string FolderOfPath(const std::string& path) {
  size_t sep = LastSeparator(path);
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// A folder without its trailing separator, for messages; a root keeps it ("/", "C:\\").
inline std::string WithoutTrailingSeparator(const std::string& folder) {
  if (folder.size() < 2 || LastSeparator(folder) != folder.size() - 1) return folder;
#ifdef _WIN32
  if (folder.size() == 3 && folder[1] == ':') return folder;
#endif
  return folder.substr(0, folder.size() - 1);
}

}  // namespace varo::platform
