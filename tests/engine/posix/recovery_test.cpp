// Recovery data with stock par2 both ways, a split killed while it writes its recovery
// files, and a set of tens of thousands of fragments (Wine looks each name up in such a
// folder for minutes).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recovery/packets.h"
#include "engine/recovery/recovery.h"
#include "engine/verify.h"
#include "tests/engine/posix/tools.h"
#include "tests/engine/recovery_fixture.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using test::RecoveryFiles;
using test::RecoveryTest;
using test::RunIn;

bool HavePar2() { return std::system("par2 --version >/dev/null 2>&1") == 0; }


TEST_F(RecoveryTest, StockPar2VerifiesAndRepairsOurSet) {
  if (!HavePar2()) GTEST_SKIP() << "par2 is not installed (scripts/setup.sh installs it)";
  SplitReport(50000, 5000, 2);
  EXPECT_EQ(RunIn(dir / "parts", {"par2", "verify", "report.doc.@.par2"}), 0);
  const std::string lost = ReadFile(Part(0));
  fs::remove(Part(0));
  FlipByte(Part(7), 4000);
  EXPECT_EQ(RunIn(dir / "parts", {"par2", "repair", "report.doc.@.par2"}), 0);
  EXPECT_TRUE(ReadFile(Part(0)) == lost) << "par2 brought the fragment back byte for byte";
  EXPECT_EQ(RunIn(dir / "parts", {"sha256sum", "--quiet", "-c", "report.doc.@sha256"}), 0);
}

TEST_F(RecoveryTest, RecoveryFilesOfStockPar2RepairOurJoin) {
  if (!HavePar2()) GTEST_SKIP() << "par2 is not installed (scripts/setup.sh installs it)";
  SplitReport(50000, 5000, 0);
  std::vector<std::string> args = {"par2", "create", "-q", "-r25", "report.doc.@.par2"};
  for (uint64_t i = 0; i < 10; ++i) args.push_back(FragmentFileName("report.doc", i));
  ASSERT_EQ(RunIn(dir / "parts", args), 0);
  fs::remove(Part(9));
  FlipByte(Part(2), 100);
  ASSERT_EQ(Join(), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
  EXPECT_EQ(op->Note().rfind("Repaired report.doc.@2 from recovery data\nRepaired report.doc.@9 from recovery data\n", 0), 0u)
      << op->Note();
  std::vector<std::string> lines;
  fs::remove(Part(4));
  EXPECT_EQ(RepairSet(Part(0), test::Collect(lines)), REPAIR_WHOLE) << lines.back();
  EXPECT_EQ(RunIn(dir / "parts", {"sha256sum", "--quiet", "-c", "report.doc.@sha256"}), 0);
}

// The split in a child stops for good at its n-th positioned write (the recovery files
// are written so) and the parent kills it there.
std::atomic<int> g_stopAt{-1};
ssize_t StoppingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (g_stopAt-- == 0) test::StopHere();
  return platform::RealSys().pwrite(fd, buffer, count, offset);
}

TEST_F(RecoveryTest, ASplitKilledWhileWritingRecoveryFilesLeavesNoneThatAJoinUses) {
  SplitReport(40000, 4000);
  const std::string older = data;
  const std::string newer = Pattern(40000, 11);
  WriteFile(dir / "src/report.doc", newer);
  for (int at : {0, 5, 30}) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    const bool stopped = test::RunUntilStopped([&] {
      g_stopAt = at;
      platform::Sys().pwrite = StoppingPwrite;
      COperation child;
      child.StartSpill(dir / "src/report.doc", test::Folder(dir / "parts"), 4000);
      child.Wait();
    });
    ASSERT_TRUE(stopped) << "the child did not reach its stopping point within 20 s";
    EXPECT_TRUE(RecoveryFiles(dir / "parts").empty()) << "recovery files stand before the set is whole";
    fs::remove(Part(3));
    EXPECT_NE(Join(), 0) << "a join accepted what the killed split left";
    EXPECT_TRUE(List(dir / "out").empty());
    // A new split sets everything right, recovery data included.
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 4000), 0) << op->FailureText();
    for (const auto& name : List(dir / "parts")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    fs::remove(Part(3));
    ASSERT_EQ(Join(), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == newer);
    fs::remove(dir / "out/report.doc");
  }
  (void)older;
}

// Runs `body` in a child process: its result as an exit status (its low 8 bits), or -1
// when it has not ended within 20 s (it is killed then).
int InAChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A recovery file of sound packets describing the fragments of `folder` as they are,
// with a slice of `sliceSize` bytes and no recovery data.
std::string DescriptionOnly(const std::string& folder, uint64_t count, uint64_t sliceSize) {
  std::vector<par2::FileEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    par2::FileEntry entry;
    entry.name = FragmentFileName("report.doc", i);
    const std::string bytes = test::ReadFile(folder + entry.name);
    entry.length = bytes.size();
    platform::Md5 whole, first;
    whole.Update(bytes.data(), bytes.size());
    first.Update(bytes.data(), std::min<size_t>(bytes.size(), 16384));
    entry.md5 = whole.Finish();
    entry.md5First = first.Finish();
    entry.id = par2::FileId(entry.md5First, entry.length, entry.name);
    entry.slices.assign(1, {entry.md5, 0});
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return par2::IdLess(a.id, b.id); });
  std::vector<par2::Hash> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  const std::string main = par2::MainBody(sliceSize, ids);
  platform::Md5 md5;
  md5.Update(main.data(), main.size());
  const par2::Hash setId = md5.Finish();
  std::string file = par2::Packet(setId, par2::kMainType, main);
  for (const auto& entry : entries) file += par2::Packet(setId, par2::kFileDescType, par2::FileDescBody(entry));
  for (const auto& entry : entries) file += par2::Packet(setId, par2::kSliceSumType, par2::SliceSumBody(entry));
  return file;
}

// What stands under a recovery file's name never makes a run wait or spin: a FIFO, and
// sound packets that claim a slice of a terabyte. Each run ends, and says the truth.
TEST_F(RecoveryTest, HostileRecoveryFilesNeitherBlockNorSpin) {
  struct Case {
    const char* name;
    bool fifo;           // else the set's own recovery files give way to a description only
    int join, repair;    // what a join and --repair give
    const char* verify;  // the start of --verify's last line
  };
  const Case cases[] = {
      {"a FIFO named like a volume", true, 0, REPAIR_WHOLE, "The set can be repaired"},
      {"a slice of 2^40 bytes", false, BUILD_DAMAGED, REPAIR_NO_DATA, "The set cannot be repaired: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitReport(10000, 1000);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((dir / "parts/report.doc.@.vol99+01.par2").c_str(), 0644), 0);
    } else {
      for (const auto& name : RecoveryFiles(dir / "parts")) test::Remove(dir / ("parts/" + name));
      test::WriteFile(dir / "parts/report.doc.@.par2", DescriptionOnly(dir / "parts/", 10, uint64_t{1} << 40));
    }
    FlipByte(Part(4), 10);
    EXPECT_EQ(InAChild([&] {
                std::vector<std::string> lines;
                VerifySet(Part(0), 0, test::Collect(lines));
                return lines.back().rfind(c.verify, 0) == 0 ? 0 : 1;
              }),
              0)
        << "--verify";
    EXPECT_EQ(InAChild([&] { return Join(); }), c.join & 0xFF) << "the join";
    if (c.join == 0) {
      EXPECT_TRUE(Exists(dir / "out/report.doc") && ReadFile(dir / "out/report.doc") == data);
    } else {
      EXPECT_TRUE(List(dir / "out").empty());
    }
    EXPECT_EQ(InAChild([&] {
                std::vector<std::string> lines;
                return RepairSet(Part(0), test::Collect(lines));
              }),
              c.repair & 0xFF)
        << "--repair";
    EXPECT_EQ(test::FileSize(Part(4)), 1000u);
    test::RemoveAll(dir / "parts");
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "parts");
    test::MakeFolder(dir / "out");
  }
}

// The source is rewritten while a fragment is copied from it, once the recovery data has
// read all of it: the recovery data would describe bytes that never landed.
struct Rewrite {
  ino_t source = 0;
  uint64_t length = 0;
  std::string path, newer;
  std::atomic<uint64_t> read{0};
  std::atomic<bool> done{false}, late{false};
} g_rewrite;
bool IsSource(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_ino == g_rewrite.source;
}
ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t got = platform::RealSys().pread(fd, buffer, count, offset);
  if (got > 0 && IsSource(fd)) g_rewrite.read += static_cast<uint64_t>(got);
  return got;
}
ssize_t RewritingCopy(int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned flags) {
  if (IsSource(in) && !g_rewrite.done.exchange(true)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_rewrite.read < 2 * g_rewrite.length && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_rewrite.late = g_rewrite.read < 2 * g_rewrite.length;
    const int fd = ::open(g_rewrite.path.c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, g_rewrite.newer.data(), g_rewrite.newer.size(), 0) != static_cast<ssize_t>(g_rewrite.length))
      g_rewrite.late = true;
    if (fd >= 0) close(fd);
  }
  return platform::RealSys().copy_file_range(in, inOffset, out, outOffset, count, flags);
}

TEST_F(RecoveryTest, ASourceRewrittenDuringTheSplitFailsItRatherThanMisdescribeTheSet) {
  data = Pattern(200000, 3);
  WriteFile(dir / "src/report.doc", data);
  struct stat st {};
  ASSERT_EQ(stat((dir / "src/report.doc").c_str(), &st), 0);
  g_rewrite.source = st.st_ino;
  g_rewrite.length = data.size();
  g_rewrite.path = dir / "src/report.doc";
  g_rewrite.newer = Pattern(200000, 4);
  platform::Sys().pread = CountingPread;
  platform::Sys().copy_file_range = RewritingCopy;
  const int code = Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 20000);
  platform::Sys().pread = platform::RealSys().pread;
  platform::Sys().copy_file_range = platform::RealSys().copy_file_range;
  ASSERT_TRUE(g_rewrite.done) << "the split never copied in the kernel";
  EXPECT_FALSE(g_rewrite.late) << "the recovery data did not read the source within 20 s, or it was not rewritten";
  EXPECT_EQ(code, OP_FILE_CHANGED) << op->FailureText();
  EXPECT_NE(op->FailureText().find("report.doc changed during the split"), std::string::npos) << op->FailureText();
  EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{});
}

// A source whose bytes read differently the second time (rewritten between the recovery
// data's reads of them), past the first 16 KiB of each fragment.
std::mutex g_seenMutex;
std::vector<bool> g_seen;
ssize_t ChangingPread(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t got = platform::RealSys().pread(fd, buffer, count, offset);
  if (got <= 0 || !IsSource(fd)) return got;
  std::lock_guard lock(g_seenMutex);
  for (ssize_t i = 0; i < got; ++i) {
    const auto at = static_cast<size_t>(offset + i);
    if (g_seen[at] && at % 20000 >= 16384) static_cast<char*>(buffer)[i] ^= 0x5A;
    g_seen[at] = true;
  }
  return got;
}

TEST_F(RecoveryTest, ASourceReadDifferentlyByTheRecoveryDataFailsTheSplit) {
  data = Pattern(200000, 3);
  WriteFile(dir / "src/report.doc", data);
  struct stat st {};
  ASSERT_EQ(stat((dir / "src/report.doc").c_str(), &st), 0);
  g_rewrite.source = st.st_ino;
  g_seen.assign(data.size(), false);
  platform::Sys().pread = ChangingPread;
  const int code = Spill(dir / "src/report.doc", test::Folder(dir / "parts"), 20000);
  platform::Sys().pread = platform::RealSys().pread;
  EXPECT_EQ(code, OP_FILE_CHANGED) << op->FailureText();
  EXPECT_NE(op->FailureText().find("report.doc changed during the split"), std::string::npos) << op->FailureText();
  EXPECT_EQ(List(dir / "parts"), std::vector<std::string>{});
}

// More than 2,048 fragments: fewer slices per fragment than usual, and more fragments
// than the rebuild keeps open at once. Two lost and one damaged come back.
TEST_F(RecoveryTest, ASetOfThousandsOfFragmentsIsRepaired) {
  op->SetSync(false);
  SplitReport(3000 * 64 + 10, 64, 3);
  const std::string original = ReadFile(Part(2999));
  test::Remove(Part(0));
  test::Remove(Part(1234));
  FlipByte(Part(2999), 30);
  ASSERT_EQ(Join(), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
  std::vector<std::string> lines;
  ASSERT_EQ(RepairSet(Part(5), test::Collect(lines)), REPAIR_WHOLE) << lines.back();
  EXPECT_TRUE(ReadFile(Part(2999)) == original);
  EXPECT_EQ(RunIn(dir / "parts", {"sha256sum", "--quiet", "-c", "report.doc.@sha256"}), 0);
}

// The format numbers too few slices for a set of more fragments: the split says so
// rather than leave the set without recovery data in silence.
TEST_F(RecoveryTest, ASetTooLargeForRecoveryDataSaysItHasNone) {
  op->SetSync(false);  // tens of thousands of files
  const uint64_t count = kMaxRecoveredFragments + 1;
  SplitReport(count, 1);
  EXPECT_TRUE(RecoveryFiles(dir / "parts").empty());
  EXPECT_EQ(op->Note(), "Wrote 32769 fragments and report.doc.@sha256; no recovery data: it covers sets of at most "
                        "32768 fragments");
}

}  // namespace
}  // namespace varo
