// The checksum list end to end: what a split writes, what a join and --verify make of a
// damaged set, and what an interrupted split leaves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/verify.h"
#include "platform/file.h"
#include "platform/temp_file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/posix/tools.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

using test::RunIn;



class ChecksumTest : public test::EngineTest {
 public:
  // report.doc of 4500 bytes in src/, split into parts/ in parts of 1000 bytes.
  void SplitReport(const std::string& data = Pattern(4500)) {
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "parts");
    WriteFile(dir / "src/report.doc", data);
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0) << op->FailureText();
  }
  std::string Part(int index) const { return Fragment(dir / "parts/report.doc", index); }
  std::string ListPath() const { return dir / "parts/report.doc.@sha256"; }
  std::vector<std::string> Parts() const {
    std::vector<std::string> names;
    for (const auto& name : List(dir / "parts")) names.push_back(name);
    return names;
  }
};

TEST_F(ChecksumTest, DamagedSetsFailTheJoinAndAreFoundByVerify) {
  const char* kDamaged = " is damaged: its checksum does not match report.doc.@sha256";
  struct Case {
    const char* name;
    void (*damage)(ChecksumTest& t);
    int code;                          // of the join
    std::string text;                  // its failure text
    std::vector<std::string> verify;   // what --verify prints
    int verifyCode;
  };
  const Case cases[] = {
      {"a byte flipped in the first fragment", [](ChecksumTest& t) { FlipByte(t.Part(0), 0); }, BUILD_DAMAGED,
       std::string("report.doc.@0") + kDamaged,
       {std::string("report.doc.@0") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a byte flipped in a middle fragment", [](ChecksumTest& t) { FlipByte(t.Part(2), 500); }, BUILD_DAMAGED,
       std::string("report.doc.@2") + kDamaged,
       {std::string("report.doc.@2") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a byte flipped in the last fragment", [](ChecksumTest& t) { FlipByte(t.Part(4), 499); }, BUILD_DAMAGED,
       std::string("report.doc.@4") + kDamaged,
       {std::string("report.doc.@4") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a fragment truncated", [](ChecksumTest& t) { ::truncate(t.Part(1).c_str(), 999); }, BUILD_DAMAGED,
       std::string("report.doc.@1") + kDamaged,
       {std::string("report.doc.@1") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"the last fragment removed", [](ChecksumTest& t) { std::filesystem::remove(t.Part(4)); }, BUILD_MISSING_LISTED,
       "report.doc.@4 is missing (report.doc.@sha256 lists 5 fragments)",
       {"report.doc.@4 is missing (report.doc.@sha256 lists 5 fragments)",
        "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"a fragment of another file of the same length", [](ChecksumTest& t) { WriteFile(t.Part(2), Pattern(1000, 99)); },
       BUILD_DAMAGED, std::string("report.doc.@2") + kDamaged,
       {std::string("report.doc.@2") + kDamaged, "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"},
       VERIFY_DAMAGED},
      {"two fragments swapped",
       [](ChecksumTest& t) {
         std::filesystem::rename(t.Part(1), t.Part(1) + "x");
         std::filesystem::rename(t.Part(3), t.Part(1));
         std::filesystem::rename(t.Part(1) + "x", t.Part(3));
       },
       BUILD_DAMAGED, std::string("report.doc.@1") + kDamaged,
       {std::string("report.doc.@1") + kDamaged, std::string("report.doc.@3") + kDamaged,
        "2 of 5 fragments listed in report.doc.@sha256 are missing or damaged"},
       VERIFY_DAMAGED},
      {"a malformed line",
       [](ChecksumTest& t) {
         std::string list = ReadFile(t.ListPath());
         const size_t third = list.find('\n', list.find('\n') + 1) + 1;
         list[third + 3] = 'x';  // not a hexadecimal digit
         WriteFile(t.ListPath(), list);
       },
       BUILD_BAD_LIST, "report.doc.@sha256 line 3 is malformed", {"report.doc.@sha256 line 3 is malformed"},
       VERIFY_NO_LIST},
      {"a list that cannot be read",
       [](ChecksumTest& t) {
         std::filesystem::remove(t.ListPath());
         std::filesystem::create_directory(t.ListPath());
       },
       BUILD_BAD_LIST, "cannot read report.doc.@sha256: Is a directory",
       {"cannot read report.doc.@sha256: Is a directory"}, VERIFY_NO_LIST},
      {"the list removed", [](ChecksumTest& t) { std::filesystem::remove(t.ListPath()); }, 0, "",
       {"Not verified: no checksum list"}, VERIFY_NO_LIST},
  };
  const std::string data = Pattern(4500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitReport(data);
    std::vector<std::string> lines;
    ASSERT_EQ(VerifySet(Part(0), 2, lines), VERIFY_INTACT);
    ASSERT_EQ(lines, std::vector<std::string>{"Verified 5 fragments against report.doc.@sha256"});
    c.damage(*this);
    const std::vector<std::string> parts = Parts();
    lines.clear();
    EXPECT_EQ(VerifySet(Part(3), 2, lines), c.verifyCode);
    EXPECT_EQ(lines, c.verify);
    test::TempDir out;
    WriteFile(out / "report.doc", "precious");
    EXPECT_EQ(Build(ListPath(), out.Folder()), c.code);
    if (c.code == 0) {
      EXPECT_EQ(op->Note(), "Not verified: no checksum list");
      EXPECT_EQ(ReadFile(out / "report.doc"), data);
    } else {
      EXPECT_EQ(op->FailureText(), "Operation failed: " + c.text);
      EXPECT_EQ(ReadFile(out / "report.doc"), "precious") << "an existing output stays as it was";
    }
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{"report.doc"});
    EXPECT_EQ(Parts(), parts) << "neither the join nor the check changes the set";
    std::filesystem::remove_all(dir / "parts");
  }
}

TEST_F(ChecksumTest, TheListIsWhatSha256sumChecks) {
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

TEST_F(ChecksumTest, ModesFollowTheSource) {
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

TEST_F(ChecksumTest, NoChecksumWritesNoListAndDoesNotVerify) {
  SplitReport();
  op->SetChecksums(false);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1500), 0);
  EXPECT_FALSE(Exists(ListPath())) << "the older list would no longer match";
  EXPECT_EQ(List(dir / "parts").size(), 3u);
  op->SetChecksums(true);
  SplitReport();
  FlipByte(Part(1), 1);
  op->SetChecksums(false);
  test::TempDir out;
  ASSERT_EQ(Build(Part(0), out.Folder()), 0);
  EXPECT_EQ(op->Note(), "Not verified: --no-checksum");
}

TEST_F(ChecksumTest, AReadOnlyOlderFragmentStopsTheSplitBeforeAnythingGoes) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  std::filesystem::create_directories(dir / "src");
  std::filesystem::create_directories(dir / "parts");
  WriteFile(dir / "src/report.doc", v1);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0);
  ::chmod(Part(2).c_str(), 0444);
  const std::vector<std::string> before = Parts();
  WriteFile(dir / "src/report.doc", v2);
  EXPECT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1400), SPILL_CANNOT_CREATE);
  EXPECT_EQ(op->FailureText(),
            "Operation failed: report.doc.@2 is read-only and may not be replaced; remove it or choose another folder");
  EXPECT_EQ(Parts(), before);
  test::TempDir out;
  ASSERT_EQ(Build(Part(5), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 8 fragments against report.doc.@sha256");
  EXPECT_TRUE(ReadFile(out / "report.doc") == v1);
}

// The split in a child process stops for good at the n-th call of one kind, and tells
// the parent, which kills it there.
int g_stopPipe = -1;
std::atomic<int> g_stopAt{-1};
[[noreturn]] void StopHere() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_stopPipe, &byte, 1);
  for (;;) ::pause();
}
int StoppingRename(const char* from, const char* to) {
  if (g_stopAt-- == 0) StopHere();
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

TEST_F(ChecksumTest, ASplitKilledOverAnOlderSetNeverLeavesAMix) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  enum Kind { Unlink, Rename, Copy };
  struct Case {
    const char* name;
    Kind kind;
    int at;  // calls of that kind that go through first
    // What a join may give: 0 none (it fails), 1 or 2 a whole version.
    int version;
  };
  // v2 in 6 fragments over v1's 8: the older list and .@0 go, then .@1 to .@5 are
  // named, the older .@6 and .@7 go, then .@0, then the list.
  const Case cases[] = {
      {"before the older list goes", Unlink, 0, 1},
      {"before the older .@0 goes", Unlink, 1, 1},
      {"in the middle of a copy", Copy, 2, 0},
      {"before .@1 takes its name", Rename, 0, 0},
      {"with .@1 and .@2 named", Rename, 2, 0},
      {"while the older fragments go", Unlink, 3, 0},
      {"before .@0 takes its name", Rename, 5, 0},
      {"before the list takes its name", Rename, 6, 2},
      {"not at all", Rename, 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "parts");
    WriteFile(dir / "src/report.doc", v1);
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0);
    WriteFile(dir / "src/report.doc", v2);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      g_stopPipe = fds[1];
      g_stopAt = c.at;
      if (c.kind == Unlink) platform::Sys().unlink = StoppingUnlink;
      if (c.kind == Rename) platform::Sys().rename = StoppingRename;
      if (c.kind == Copy) platform::Sys().copy_file_range = StoppingCopy;
      COperation child;
      child.SetParallelism(2);
      child.StartSpill(dir / "src/report.doc", dir / "parts/", 1400);
      child.Wait();
      ::_exit(child.ExitCode() == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, 20000);
    if (c.at < 100) {
      EXPECT_EQ(ready, 1) << "the child did not reach its stopping point within 20 s";
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);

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
      EXPECT_NE(code, 0) << "a join accepted what the killed split left";
    } else {
      ASSERT_TRUE(rebuilt) << op->FailureText();
      EXPECT_TRUE(ReadFile(dir / "parts/report.doc") == (c.version == 1 ? v1 : v2)) << "a mix of both versions";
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

// A volume that holds `g_room` bytes in all: writes past it fail as on a full disk.
std::string g_volume;
uint64_t g_room = 0;
uint64_t Used() {
  uint64_t used = 0;
  std::error_code error;  // files come and go meanwhile
  for (const auto& entry : std::filesystem::directory_iterator(g_volume, error)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) used += static_cast<uint64_t>(st.st_size);
  }
  return used;
}
std::mutex g_volumeMutex;
ssize_t CopyWithinRoom(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  std::lock_guard lock(g_volumeMutex);
  if (Used() + n > g_room) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t WriteWithinRoom(int fd, const void* buf, size_t n, off_t off) {
  std::lock_guard lock(g_volumeMutex);
  if (Used() + n > g_room) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().pwrite(fd, buf, n, off);
}
void LimitRoom(uint64_t room) {
  g_room = room;
  platform::Sys().copy_file_range = CopyWithinRoom;
  platform::Sys().pwrite = WriteWithinRoom;
}

TEST_F(ChecksumTest, ASplitInPlaceNeedsNoMoreRoomThanTheOlderSet) {
  const std::string v1 = Pattern(8000, 1), v2 = Pattern(8000, 2);
  std::filesystem::create_directories(dir / "src");
  std::filesystem::create_directories(dir / "parts");
  WriteFile(dir / "src/report.doc", v1);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0);
  g_volume = dir / "parts";
  LimitRoom(Used() + 100);  // room for the older set, and hardly more
  WriteFile(dir / "src/report.doc", v2);
  op->SetParallelism(4);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), 0) << op->FailureText();
  platform::ResetSys();
  test::TempDir out;
  ASSERT_EQ(Build(Part(0), out.Folder()), 0);
  EXPECT_EQ(op->Note(), "Verified 8 fragments against report.doc.@sha256");
  EXPECT_TRUE(ReadFile(out / "report.doc") == v2);
  // With less room than that the split fails, and a join refuses what is left.
  WriteFile(dir / "src/report.doc", v1);
  LimitRoom(Used() - 2500);
  EXPECT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 1000), OP_WRITE_FAILED);
  platform::ResetSys();
  EXPECT_EQ(op->FailureText().rfind("Operation failed: cannot write report.doc.@", 0), 0u) << op->FailureText();
  EXPECT_NE(Build(Part(0), out.Folder()), 0);
  EXPECT_TRUE(ReadFile(out / "report.doc") == v2) << "the last good join stays";
}

// A process that makes a temporary in `folder` the way a run does and holds it until
// its pipe closes (or, with `die`, ends at once without removing it); its file name.
std::string HeldTemporary(const std::string& folder, bool die, pid_t& child, int& hold) {
  int named[2], held[2];
  if (::pipe(named) != 0 || ::pipe(held) != 0) return {};
  child = ::fork();
  if (child == 0) {
    ::close(named[0]);
    ::close(held[1]);
    platform::TempFile temp;
    if (temp.Create(folder) != 0) ::_exit(1);
    const std::string name = platform::FileNameOf(temp.Path());
    if (::write(named[1], name.data(), name.size()) < 0) ::_exit(1);
    ::close(named[1]);
    if (!die) {
      char byte;
      while (::read(held[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);  // no destructor: the file stays as a killed run leaves it
  }
  ::close(named[1]);
  ::close(held[0]);
  hold = held[1];
  std::string name(64, '\0');
  const ssize_t n = ::read(named[0], name.data(), name.size());
  ::close(named[0]);
  name.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (die) ::waitpid(child, nullptr, 0);
  return name;
}

TEST_F(ChecksumTest, TemporariesThatNoRunHoldsAreRemoved) {
  // Whose process id it is tells nothing: another container or machine may have one
  // of its own; a run holds a lock on its temporary.
  pid_t alive = 0, gone = 0;
  int hold = -1, unused = -1;
  const std::string held = HeldTemporary(dir.Folder(), false, alive, hold);
  const std::string dead = HeldTemporary(dir.Folder(), true, gone, unused);
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(dead.empty());
  ASSERT_TRUE(Exists(dir / dead));
  const std::string older = ".varo-" + std::to_string(::getpid()) + "-00000000002a.part";  // an older version's
  std::vector<std::string> kept = {".varo-notes.part", held, "s"};
  std::sort(kept.begin(), kept.end());
  WriteFile(dir / "s", Pattern(10));
  for (const auto& name : {older, std::string(".varo-notes.part")}) WriteFile(dir / name, "x");
  const int code = Spill(dir / "s", dir.Folder(), 0);
  ::close(hold);
  ::waitpid(alive, nullptr, 0);
  ASSERT_EQ(code, 0) << op->FailureText();
  std::vector<std::string> left;
  for (const auto& name : List(dir.Path()))
    if (name.rfind("s.@", 0) != 0) left.push_back(name);
  EXPECT_EQ(left, kept) << "only the temporaries that nobody holds go";
}

}  // namespace
}  // namespace varo
