// The cases of the shared tests whose answers are those of POSIX systems.
#include "tests/engine/platform_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varo::test {

const std::vector<StripCase> kPlatformStripCases = {
    {"old\\x.@3", false, "old\\x"},  // a backslash is an ordinary character here
};

// Case counts: capitals are not lower-case letters.
const std::vector<NameCase> kPlatformNameCases = {
    {{"B.AA", "B.AB"}, "B.AB", MemberSet::None, "", {}},
};

std::vector<std::pair<uint64_t, uint64_t>> DataRanges(const std::string& path) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return ranges;
  for (off_t pos = 0; pos < st.st_size;) {
    const off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    ranges.emplace_back(data, hole);
    pos = hole;
  }
  ::close(fd);
  return ranges;
}

}  // namespace varo::test
