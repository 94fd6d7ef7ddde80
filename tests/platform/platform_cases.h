#pragma once
// What the platform interface answers differently on each platform, in tables that each
// platform's file (posix/, win32/) fills; the tests that go through them are written once.
#include <string>
#include <vector>

namespace varo::test {

// A path, its folder part, that folder as the user names it, and its file name.
struct PathCase {
  std::string path, folder, named, file;
};
extern const std::vector<PathCase> kPlatformPathCases;

// Whether the system copies between files itself (in the kernel) when asked to.
extern const bool kKernelCopies;

}  // namespace varo::test
