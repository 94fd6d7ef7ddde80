// The checksum list where only POSIX systems can check it: stock sha256sum reading it,
// permission bits, and splits killed in child processes over an older set.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "engine/failure.h"
#include "platform/file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/posix/tools.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

using test::RunIn;

class PosixChecksumTest : public test::ReportTest {};

TEST_F(PosixChecksumTest, TheListIsWhatSha256sumChecks) {
  const std::string names[] = {"a b.txt", "back\\slash.bin", "new\nline.bin", "\xE9t\xE9 (latin-1).bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test::TempDir in, parts, out;
    const std::string data = Pattern(2500, static_cast<uint32_t>(name.size()));
    WriteFile(in / name, data);
    ASSERT_EQ(Spill(in / name, parts.Folder(), 1000), 0) << op->FailureText();
    const std::string list = ReadFile(parts / (name + ".@sha256"));
    const bool escaped = name.find_first_of("\\\n") != std::string::npos;
    EXPECT_EQ(list[0] == '\\', escaped) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << "one line per fragment";
    EXPECT_EQ(RunIn(parts.Path(), {"sha256sum", "--strict", "-c", name + ".@sha256"}), 0) << list;
    ASSERT_EQ(Build(parts / (name + ".@1"), out.Folder()), 0) << op->FailureText();
    EXPECT_EQ(op->Note(), "Verified 3 fragments against " + name + ".@sha256");
    EXPECT_EQ(ReadFile(out / name), data);
    // The stock tool really looks at the bytes.
    FlipByte(parts / (name + ".@2"), 0);
    EXPECT_EQ(RunIn(parts.Path(), {"sha256sum", "-c", name + ".@sha256"}), 1);
  }
}

TEST_F(PosixChecksumTest, ModesFollowTheSource) {
  const mode_t old = ::umask(022);
  for (unsigned mode : {0600u, 0755u}) {
    SCOPED_TRACE(mode);
    test::TempDir in, parts, out;
    WriteFile(in / "f", Pattern(2500));
    ::chmod((in / "f").c_str(), mode);
    ASSERT_EQ(Spill(in / "f", parts.Folder(), 1000), 0);
    for (const auto& name : List(parts.Path())) {
      struct stat st {};
      ::stat((parts / name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, mode) << name;
    }
    // The rebuilt file takes the first fragment's bits.
    ::chmod((parts / "f.@1").c_str(), 0644);
    ASSERT_EQ(Build(parts / "f.@1", out.Folder()), 0);
    struct stat st {};
    ::stat((out / "f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  // While they are written, fragments and the rebuilt file are their owner's alone.
  test::TempDir in, parts, out;
  WriteFile(in / "f", Pattern(2500));
  ::chmod((in / "f").c_str(), 0644);
  test::RecordWriteModes();
  ASSERT_EQ(Spill(in / "f", parts.Folder(), 1000), 0);
  ASSERT_EQ(Build(parts / "f.@0", out.Folder()), 0);
  EXPECT_EQ(test::WriteModes(), std::set<unsigned>{0600});
  ::umask(old);
}

// The split in a child process stops for good at the n-th call of one kind, and tells
// the parent, which kills it there.
using test::StopHere;
std::atomic<int> g_stopAt{-1};
int StoppingRename(const char* from, const char* to) {
  // What the split keeps for a resume takes its names as the copies end, in no fixed
  // place among the set's own.
  const std::string target = to;
  const bool bookkeeping = target.find(".@journal") != std::string::npos || target.find(".@pending") != std::string::npos;
  if (!bookkeeping && g_stopAt-- == 0) StopHere();
  return platform::RealSys().rename(from, to);
}
int StoppingUnlink(const char* path) {
  if (g_stopAt-- == 0) StopHere();
  return platform::RealSys().unlink(path);
}
ssize_t StoppingCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  if (g_stopAt-- == 0) StopHere();
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}

// Whatever a join takes of what the killed split left is one whole version, verified
// against its list: never a mix, never a set joined unverified.
TEST_F(PosixChecksumTest, ASplitKilledOverAnOlderSetNeverLeavesAMix) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  enum Kind { Unlink, Rename, Copy };
  struct Case {
    const char* name;
    unsigned recovery;  // fragments' worth of recovery data, both splits
    Kind kind;
    int at;             // calls of that kind that go through first,
    bool pastRecovery;  // and as many more as the older set has recovery files
    // What a join may give: 0 none (it fails), 1 or 2 a whole version.
    int version;
  };
  // v2 in 6 fragments over v1's 8: the older recovery files go, then the older .@0,
  // the older list, the older .@6 and .@7; .@1 to .@5 are named, then the list, then
  // .@0, then the recovery files.
  const Case cases[] = {
      {"before the older .@0 goes", 0, Unlink, 0, false, 1},
      {"before the older list goes", 0, Unlink, 1, false, 0},
      {"in the middle of a copy", 0, Copy, 2, false, 0},
      {"before .@1 takes its name", 0, Rename, 0, false, 0},
      {"with .@1 and .@2 named", 0, Rename, 2, false, 0},
      {"while the older fragments go", 0, Unlink, 3, false, 0},
      {"before the list takes its name", 0, Rename, 5, false, 0},
      {"before .@0 takes its name", 0, Rename, 6, false, 0},
      {"not at all", 0, Rename, 100, false, 2},
      {"before the older recovery files go", 1, Unlink, 0, false, 1},
      {"with one older recovery file gone", 1, Unlink, 1, false, 1},
      {"before the older .@0 goes, its recovery files gone", 1, Unlink, 0, true, 1},
      {"before the older list goes, its recovery files gone", 1, Unlink, 1, true, 0},
      {"before .@0 takes its name, with recovery data made", 1, Rename, 6, false, 0},
      {"before the recovery files take their names", 1, Rename, 7, false, 2},
      {"not at all, with recovery data", 1, Rename, 100, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "parts");
    WriteFile(dir / "src/report.doc", v1);
    op->SetRecovery(c.recovery);
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0);
    int recoveryFiles = 0;
    for (const auto& name : List(dir / "parts")) recoveryFiles += name.find(".par2") != std::string::npos;
    ASSERT_EQ(recoveryFiles > 1, c.recovery > 0) << "the cases take an older set of several recovery files";
    WriteFile(dir / "src/report.doc", v2);
    const bool stopped = test::RunUntilStopped([&] {
      g_stopAt = c.at + (c.pastRecovery ? recoveryFiles : 0);
      if (c.kind == Unlink) platform::Sys().unlink = StoppingUnlink;
      if (c.kind == Rename) platform::Sys().rename = StoppingRename;
      if (c.kind == Copy) platform::Sys().copy_file_range = StoppingCopy;
      COperation child;
      child.SetParallelism(2);
      child.SetRecovery(c.recovery);
      child.StartSpill(dir / "src/report.doc", dir / "parts/", 1400);
      child.Wait();
    });
    if (c.at < 100) {
      EXPECT_TRUE(stopped) << "the child did not reach its stopping point within 20 s";
    }

    if (c.kind == Copy) {
      const auto names = List(dir / "parts");
      EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find(".part") != n.npos; }))
          << "the killed run left no temporary file: the check below proves nothing";
    }
    test::TempDir other;
    WriteFile(other / "report.doc", "precious");
    const int code = Build(Part(0), dir / "parts/");
    const bool rebuilt = code == 0 && Exists(dir / "parts/report.doc");
    if (c.version == 0) {
      EXPECT_NE(code, 0) << "a join accepted what the killed split left: " << op->Note();
    } else {
      ASSERT_TRUE(rebuilt) << op->FailureText();
      EXPECT_TRUE(ReadFile(dir / "parts/report.doc") == (c.version == 1 ? v1 : v2)) << "a mix of both versions";
      EXPECT_EQ(op->Note(), VerifiedText(c.version == 1 ? 8 : 6, ListPath()));
    }
    // The join into that folder removed what the killed run left being written.
    for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // And a new split sets everything right.
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1400), 0) << op->FailureText();
    ASSERT_EQ(Build(Part(0), other.Folder()), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(other / "report.doc") == v2);
    std::filesystem::remove_all(dir / "parts");
  }
}

}  // namespace
}  // namespace varo
