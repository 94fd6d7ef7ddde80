#pragma once
// Paths whose reading depends on the platform, in tables that each platform's file
// (posix/, win32/) fills.
#include <string>
#include <vector>

namespace varo::test {

// A path, its folder part, that folder as the user names it, and its file name.
struct PathCase {
  std::string path, folder, named, file;
};
extern const std::vector<PathCase> kPlatformPathCases;

}  // namespace varo::test
