// The cases of the shared tests whose answers are those of Windows.
#include "tests/engine/platform_cases.h"

#include "tests/common/files.h"

namespace varo::test {

// Either slash separates, and a drive's letter begins a path.
const std::vector<StripCase> kPlatformStripCases = {
    {"C:\\backup\\photo.jpg.@1a", false, "photo.jpg"},
    {"C:\\backup\\photo.jpg.@1a", true, "C:\\backup\\photo.jpg"},
    {"Z:/tmp/data.@5", false, "data"},
    {"D:\\report.txt", false, "report.txt"},
    {"old\\x.@3", false, "x"},
};

// Case does not count: capitals make a lettered set, and the set keeps the spelling found.
const std::vector<NameCase> kPlatformNameCases = {
    {{"DISK.IMG.AA", "DISK.IMG.AB"}, "DISK.IMG.AB", MemberSet::Foreign, "DISK.IMG", {"DISK.IMG.AA", "DISK.IMG.AB"}},
};

// No holes are told here: the whole file holds data.
std::vector<std::pair<uint64_t, uint64_t>> DataRanges(const std::string& path) {
  return {{0, FileSize(path)}};
}

}  // namespace varo::test
