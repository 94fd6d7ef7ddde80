#pragma once
// Cases whose answer depends on the platform, in tables that each platform's file
// (posix/, win32/) fills; the tests that go through them are written once.
#include <cstdint>
#include <ostream>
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

// A source's length and the part size it is split in, for the round trips.
struct Shape {
  const char* name;
  uint64_t length, part;
};
// Shapes only this platform takes in a test's time.
extern const std::vector<Shape> kPlatformShapes;
// By its name in what a test prints.
inline void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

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

// Another process that makes a temporary in `folder` the way a run does and holds it
// while this object lives; with `gone`, one that ends at once and leaves it unheld.
class OtherRunsTemporary {
 public:
  OtherRunsTemporary(const std::string& folder, bool gone);
  ~OtherRunsTemporary();
  OtherRunsTemporary(const OtherRunsTemporary&) = delete;
  OtherRunsTemporary& operator=(const OtherRunsTemporary&) = delete;
  // Its file name; empty when it could not be made.
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  int64_t m_process = 0;
  int64_t m_hold = -1;
};

}  // namespace varo::test
