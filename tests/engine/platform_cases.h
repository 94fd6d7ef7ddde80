#pragma once
// Cases whose answer depends on the platform, in tables that each platform's file
// (posix/, win32/) fills; the tests that go through them are written once.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/member_set.h"

namespace varo::test {

// A path, whether its folder is kept, and what stripping the fragment suffix leaves.
struct StripCase {
  const char* text;
  bool keepDirectory;
  const char* result;
};
extern const std::vector<StripCase> kPlatformStripCases;

// What stands in a folder, the file chosen, and the set it makes.
struct NameCase {
  std::vector<std::string> files;
  std::string chosen;
  MemberSet::Kind kind;
  std::string output;                 // what the set joins into
  std::vector<std::string> members;   // its first members, in order
};
// Names whose reading depends on whether the file system counts case.
extern const std::vector<NameCase> kPlatformNameCases;

// The ranges [from, to) of a file that hold data, as its file system maps them; where the
// system cannot tell, the whole file.
std::vector<std::pair<uint64_t, uint64_t>> DataRanges(const std::string& path);

}  // namespace varo::test
