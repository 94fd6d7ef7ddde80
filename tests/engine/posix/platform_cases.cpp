// The cases of the shared tests whose answers are those of POSIX systems.
#include "tests/engine/platform_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/temp_file.h"

namespace varo::test {

const std::vector<StripCase> kPlatformStripCases = {
    {"old\\x.@3", false, "old\\x"},  // a backslash is an ordinary character here
};

// Thousands of fragments in one folder.
const std::vector<Shape> kPlatformShapes = {
    {"Parts_9363x7_LastShort", 65536, 7},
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

// A child that holds the temporary until its pipe closes; the name comes through another.
OtherRunsTemporary::OtherRunsTemporary(const std::string& folder, bool gone) {
  int named[2], held[2];
  if (::pipe(named) != 0 || ::pipe(held) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(named[0]);
    ::close(held[1]);
    platform::TempFile temp;
    if (temp.Create(folder) != 0) ::_exit(1);
    const std::string name = platform::FileNameOf(temp.Path());
    if (::write(named[1], name.data(), name.size()) < 0) ::_exit(1);
    ::close(named[1]);
    if (!gone) {
      char byte;
      while (::read(held[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);  // no destructor: the file stays as a killed run leaves it
  }
  ::close(named[1]);
  ::close(held[0]);
  std::string name(64, '\0');
  const ssize_t n = ::read(named[0], name.data(), name.size());
  ::close(named[0]);
  name.resize(n > 0 ? static_cast<size_t>(n) : 0);
  m_name = name;
  m_process = child;
  m_hold = held[1];
  if (gone) ::waitpid(child, nullptr, 0);
}

OtherRunsTemporary::~OtherRunsTemporary() {
  if (m_hold >= 0) ::close(static_cast<int>(m_hold));
  if (m_process > 0) ::waitpid(static_cast<pid_t>(m_process), nullptr, 0);
}

}  // namespace varo::test
