#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/copy.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

using test::Exists;
using test::Fragment;
using test::List;
using test::Pattern;
using test::ReadFile;
using test::WriteFile;

struct Mode {
  const char* name;
  unsigned parallel;
  bool kernel;
};
const Mode kModes[] = {{"one stream", 1, true}, {"four streams", 4, true}, {"buffered, three streams", 3, false}};

class RoundTripTest : public test::EngineTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(RoundTripTest, SplitThenJoinGivesTheSameBytes) {
  const Mode mode = GetParam();
  const uint64_t MiB = 1 << 20;
  const std::pair<uint64_t, uint64_t> cases[] = {
      {1, 0},          {1, 1},           {10, 3},         {999, 1000 - 1},
      {1000, 1000},    {1001, 1000},    {1000, 999},      {4097, 4096},    {65536, 7},
      {3 * MiB + 17, MiB}, {5 * MiB, 5 * MiB - 1}, {40 * MiB + 5, 16 * MiB + 1},
  };
  for (const auto& [length, part] : cases) {
    SCOPED_TRACE(testing::Message() << mode.name << " L=" << length << " P=" << part);
    test::TempDir in, parts, out;
    const std::string data = Pattern(length, static_cast<uint32_t>(length));
    WriteFile(in / "f.dat", data);
    op->SetParallelism(mode.parallel);
    if (!mode.kernel) platform::Sys().copy_file_range = test::RefuseKernelCopy;
    ASSERT_EQ(Spill(in / "f.dat", parts.Folder(), part), 0) << op->FailureText();
    const uint64_t p = part ? part : 1;
    const uint64_t count = length / p + (length % p ? 1 : 0);
    EXPECT_EQ(List(parts.Path()).size(), count + 1) << "the fragments and their list";
    for (uint64_t i = 0; i < count; ++i)
      ASSERT_EQ(ReadFile(Fragment(parts / "f.dat", i)), data.substr(i * p, p)) << "fragment " << i;
    EXPECT_EQ(op->BytesTotal(), length);
    EXPECT_EQ(op->BytesDone(), length);
    ASSERT_EQ(Build(Fragment(parts / "f.dat", count / 2), out.Folder()), 0) << op->FailureText();
    EXPECT_EQ(op->Note(), "Verified " + std::to_string(count) + (count == 1 ? " fragment" : " fragments") +
                              " against f.dat.@sha256");
    EXPECT_EQ(ReadFile(out / "f.dat"), data);
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{"f.dat"});
    platform::ResetSys();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTripTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           return std::string(param.param.kernel ? "Kernel" : "Buffered") +
                                  std::to_string(param.param.parallel);
                         });

// Pauses the operation from inside its n-th write, as a press of Stop would.
std::atomic<int> g_pauseAt{-1};
ssize_t PausingCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  if (g_pauseAt-- == 0) g_pOperation->Pause();
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t PausingWrite(int fd, const void* buf, size_t n, off_t offset) {
  if (g_pauseAt-- == 0) g_pOperation->Pause();
  return platform::RealSys().pwrite(fd, buf, n, offset);
}

class PauseTest : public test::EngineTest {
 protected:
  // Starts with a pause pressed in the middle of the copy and waits until the worker sits at it.
  void StartPausedMidway(bool spill, const std::string& source, const std::string& folder) {
    g_pauseAt = 3;
    platform::Sys().copy_file_range = PausingCopy;
    platform::Sys().pwrite = PausingWrite;
    if (spill) {
      op->StartSpill(source, folder, 5 * platform::kCopyStep / 2);
    } else {
      op->StartBuild(source, folder);
    }
    WaitForStart();
    ASSERT_TRUE(test::WaitUntil([&] { return op->Gate().Waiting() > 0; })) << "no stream reached its pause point";
    EXPECT_EQ(op->State(), OPSTATE_SUSPENDED);
    if (op->Parallelism() == 1) {
      // The one stream sits at its pause point: nothing moves any more. (With several,
      // one may instead wait for the fragments before it to take their names.)
      uint64_t done = op->BytesDone();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(op->BytesDone(), done);
      EXPECT_GT(done, 0u);
      EXPECT_LT(done, op->BytesTotal());
    }
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.completions, 0);
  }
};

TEST_F(PauseTest, PauseAndResumeMidCopyGiveTheSameBytes) {
  const std::string data = Pattern(10 * platform::kCopyStep + 12345);
  WriteFile(dir / "big", data);
  for (unsigned width : {1u, 4u}) {
    SCOPED_TRACE(width);
    test::TempDir parts, out;
    op->SetParallelism(width);
    StartPausedMidway(true, dir / "big", parts.Folder());
    EXPECT_FALSE(op->Pause()) << "already paused";
    EXPECT_TRUE(op->Resume());
    EXPECT_EQ(Finish(OP_SPILL), 0);

    StartPausedMidway(false, parts / "big.@1", out.Folder());
    EXPECT_TRUE(op->Resume());
    EXPECT_EQ(Finish(OP_BUILD), 0);
    EXPECT_EQ(ReadFile(out / "big"), data);
  }
}

TEST_F(PauseTest, CancelWhilePausedLeavesNoPartialFile) {
  const std::string data = Pattern(10 * platform::kCopyStep + 12345);
  WriteFile(dir / "big", data);
  test::TempDir parts, out;
  op->SetParallelism(1);
  StartPausedMidway(true, dir / "big", parts.Folder());
  op->Cancel();
  EXPECT_EQ(Finish(OP_SPILL), OP_CANCELLED);
  // Fragment 0 was complete but takes its name last; fragment 1 was being written: the
  // cancel leaves nothing of the set, not even a temporary file.
  EXPECT_EQ(List(parts.Path()), std::vector<std::string>{});

  ASSERT_EQ(Spill(dir / "big", parts.Folder(), 5 * platform::kCopyStep / 2), 0);
  WriteFile(out / "big", "precious");
  StartPausedMidway(false, parts / "big.@0", out.Folder());
  op->Cancel();
  EXPECT_EQ(Finish(OP_BUILD), OP_CANCELLED);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{"big"});
  EXPECT_EQ(ReadFile(out / "big"), "precious");
}

TEST_F(PauseTest, DestroyingTheRecordEndsAPausedWorker) {
  const std::string data = Pattern(10 * platform::kCopyStep);
  WriteFile(dir / "big", data);
  test::TempDir parts;
  op->SetParallelism(2);
  StartPausedMidway(true, dir / "big", parts.Folder());
  op.reset();  // as the dialog closing does
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.completions, 1);
  EXPECT_EQ(log.events.back(), "complete " + std::to_string(OP_CANCELLED));
  for (const auto& name : List(parts.Path())) EXPECT_EQ(name.rfind("big.@", 0), 0u) << name;
}

TEST_F(PauseTest, APressRightAfterTheStartPausesTheNewWorker) {
  const std::string data = Pattern(100000);
  WriteFile(dir / "s", data);
  for (bool spill : {true, false}) {
    log.holdStart = true;
    if (spill) {
      op->StartSpill(dir / "s", dir.Folder(), 1000);
    } else {
      op->StartBuild(dir / "s.@0", dir / "out/");
    }
    // Before the worker has told anyone of its start, the record already runs it.
    EXPECT_EQ(op->State(), OPSTATE_RUNNING);
    EXPECT_TRUE(op->Pause());
    EXPECT_EQ(op->State(), OPSTATE_SUSPENDED);
    ReleaseStart();
    ASSERT_TRUE(test::WaitUntil([&] { return op->Gate().Waiting() > 0; })) << "no stream reached its pause point";
    // Every stream meets a pause point before its first byte.
    EXPECT_EQ(op->BytesDone(), 0u) << "paused before the first byte";
    EXPECT_TRUE(op->Resume());
    EXPECT_EQ(Finish(spill ? OP_SPILL : OP_BUILD), 0);
    if (spill) std::filesystem::create_directory(dir / "out");
  }
  EXPECT_EQ(ReadFile(dir / "out/s"), data);
}

TEST_F(PauseTest, AStartIsRefusedUnlessTheRecordIsIdle) {
  const std::string data = Pattern(10 * platform::kCopyStep);
  WriteFile(dir / "big", data);
  test::TempDir parts, out;
  op->SetParallelism(1);
  StartPausedMidway(true, dir / "big", parts.Folder());
  // A second start would have left the paused worker waiting for ever.
  EXPECT_FALSE(op->StartBuild(parts / "big.@0", out.Folder()));
  EXPECT_FALSE(op->StartSpill(dir / "big", out.Folder(), 1000));
  EXPECT_EQ(op->State(), OPSTATE_SUSPENDED);
  EXPECT_TRUE(op->Resume());
  EXPECT_EQ(Finish(OP_SPILL), 0);
  EXPECT_TRUE(List(out.Path()).empty());
  ASSERT_TRUE(op->StartBuild(parts / "big.@0", out.Folder()));
  EXPECT_EQ(Finish(OP_BUILD), 0);
  EXPECT_TRUE(ReadFile(out / "big") == data);
}

// Each worker reports to the record that started it, whichever record was made last.
std::atomic<int> g_secondRecordHooks{0};
int CountSecond(int) { return ++g_secondRecordHooks; }

TEST_F(PauseTest, EachWorkerReportsToItsOwnRecord) {
  WriteFile(dir / "s", Pattern(1000));
  {
    COperation second;  // now the one the process-wide pointer names
    second.m_pfnOnStarted = CountSecond;
    second.m_pfnOnComplete = CountSecond;
    ASSERT_TRUE(op->StartSpill(dir / "s", dir.Folder(), 100));
    op->Wait();
    EXPECT_EQ(op->ExitCode(), 0);
    {
      // (The fixture's hooks read the record through the process-wide pointer.)
      std::lock_guard lock(log.mutex);
      EXPECT_EQ(log.events, (std::vector<std::string>{"started 1", "complete 0"}));
      log.events.clear();
    }
    EXPECT_EQ(second.State(), OPSTATE_IDLE);
    EXPECT_EQ(g_secondRecordHooks.load(), 0);
    ASSERT_TRUE(second.StartBuild(dir / "s.@0", dir / "out/"));
    second.Wait();
    EXPECT_EQ(g_secondRecordHooks.load(), 2);
    EXPECT_EQ(second.ExitCode(), BUILD_CANNOT_CREATE) << "no such folder";
  }
  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.events.empty()) << "the first record heard nothing of the second's worker";
}

TEST_F(PauseTest, APauseThatMeetsAFinishedWorkerFindsNoThread) {
  WriteFile(dir / "s", Pattern(100));
  for (int i = 0; i < 200; ++i) {
    op->StartSpill(dir / "s", dir.Folder(), 10);
    // Pressed at any moment: either it pauses a live worker or it finds none.
    if (op->Pause()) {
      EXPECT_TRUE(op->Resume() || op->State() == OPSTATE_IDLE);
    }
    WaitForCompletion(i + 1);
  }
  op->Wait();
  EXPECT_EQ(op->State(), OPSTATE_IDLE);
  EXPECT_EQ(op->ExitCode(), 0);
}

// A write that really fails: the file size limit stops the kernel's write midway.
// Runs in a child process; exits 0 when the operation failed as expected.
void RunOverFileSizeLimit(rlim_t limit, bool spill, const std::string& folder, const std::string& text,
                          const std::vector<std::string>& left) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &rl);
  test::HookLog childLog;
  test::g_log = &childLog;
  COperation op;
  op.m_pfnOnStarted = test::RecordStarted;
  op.m_pfnOnComplete = test::RecordComplete;
  if (spill) {
    op.StartSpill(folder + "src", folder + "parts/", 4 << 20);
  } else {
    op.StartBuild(folder + "parts/src.@0", folder + "out/");
  }
  op.Wait();
  std::vector<std::string> names = List(folder + (spill ? "parts" : "out"));
  bool ok = op.ExitCode() == OP_WRITE_FAILED && op.FailureText() == text && names == left;
  if (!ok) std::fprintf(stderr, "code %d: %s, %zu files\n", op.ExitCode(), op.FailureText().c_str(), names.size());
  // The child made this folder itself (a death test runs the test anew) and leaves by
  // exit, which runs no destructor: it removes the folder itself.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::exit(ok ? 0 : 1);
}

TEST(RealFailureTest, WriteStoppedByTheFileSizeLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  WriteFile(dir / "src", Pattern(10 << 20));
  std::filesystem::create_directory(dir / "parts");
  std::filesystem::create_directory(dir / "out");
  EXPECT_EXIT(RunOverFileSizeLimit(3 << 20, true, dir.Folder(), "Operation failed: cannot write src.@0: File too large", {}),
              ::testing::ExitedWithCode(0), "");

  {
    COperation op;
    test::HookLog parentLog;
    test::g_log = &parentLog;
    op.m_pfnOnStarted = test::RecordStarted;
    op.m_pfnOnComplete = test::RecordComplete;
    op.StartSpill(dir / "src", dir / "parts/", 2 << 20);
    op.Wait();
    ASSERT_EQ(op.ExitCode(), 0);
    test::g_log = nullptr;
  }
  WriteFile(dir / "out/src", "precious");
  EXPECT_EXIT(RunOverFileSizeLimit(5 << 20, false, dir.Folder(), "Operation failed: cannot write src: File too large", {"src"}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(dir / "out/src"), "precious");
}

// Data extents of a file, for comparing large sparse files without reading their holes.
std::vector<std::pair<off_t, off_t>> DataExtents(int fd, off_t size) {
  std::vector<std::pair<off_t, off_t>> extents;
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    extents.emplace_back(data, hole);
    pos = hole;
  }
  return extents;
}

bool SameRange(int a, int b, off_t from, off_t to) {
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  for (off_t pos = from; pos < to;) {
    size_t n = static_cast<size_t>(std::min<off_t>(to - pos, 1 << 20));
    if (::pread(a, x.data(), n, pos) != static_cast<ssize_t>(n) || ::pread(b, y.data(), n, pos) != static_cast<ssize_t>(n))
      return false;
    if (std::memcmp(x.data(), y.data(), n) != 0) return false;
    pos += static_cast<off_t>(n);
  }
  return true;
}

class SparseTest : public test::EngineTest {};

TEST_F(SparseTest, RoundTripOfAFileLargerThan4GiB) {
  const off_t size = (4ll << 30) + (600ll << 20) + 7;
  const std::pair<off_t, std::string> blocks[] = {
      {0, Pattern(100000, 1)},
      {(4ll << 30) - 3000, Pattern(10000, 2)},  // across the 4 GiB mark
      {(1536ll << 20) - 10, Pattern(20, 3)},    // across a fragment boundary
      {size - 5000, Pattern(5000, 4)},
  };
  int fd = ::open((dir / "big").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const auto& [offset, bytes] : blocks)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / "big", parts.Folder(), 1536ull << 20), 0) << op->FailureText();
  EXPECT_EQ(List(parts.Path()), (std::vector<std::string>{"big.@0", "big.@1", "big.@2", "big.@3", "big.@sha256"}));
  ASSERT_EQ(Build(parts / "big.@3", out.Folder()), 0) << op->FailureText();
  int back = ::open((out / "big").c_str(), O_RDONLY);
  struct stat st {};
  ASSERT_EQ(::fstat(back, &st), 0);
  ASSERT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, 64ll << 20) << "holes stay holes";
  // Every data extent of either file holds the same bytes in the other; the rest is zeros in both.
  for (int f : {fd, back})
    for (const auto& [from, to] : DataExtents(f, size)) EXPECT_TRUE(SameRange(fd, back, from, to)) << from;
  ::close(fd);
  ::close(back);
}

// FAT through FUSE lengthens a file only by writing at its end: it refuses (EPERM) to
// lengthen it by truncation and, at times, a write that would leave a gap; it reserves
// no space either.
int FtruncateThatOnlyShortens(int fd, off_t length) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && length > st.st_size) {
    errno = EPERM;
    return -1;
  }
  return platform::RealSys().ftruncate(fd, length);
}
int NoFallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
std::atomic<uint64_t> g_bytesWritten{0};
ssize_t PwriteWithoutGaps(int fd, const void* buf, size_t n, off_t off) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && off > st.st_size) {
    errno = EPERM;
    return -1;
  }
  const ssize_t written = platform::RealSys().pwrite(fd, buf, n, off);
  if (written > 0) g_bytesWritten += static_cast<uint64_t>(written);
  return written;
}

TEST_F(SparseTest, AFileSystemThatLengthensFilesOnlyByWritingTakesHolesAndJoins) {
  // Data, a hole across a whole fragment, data in the middle of the last one, a hole to the end.
  const uint64_t part = 4 << 20, size = 15ull << 20;
  WriteFile(dir / "disk.img", Pattern(5 << 20, 5));
  ASSERT_EQ(::truncate((dir / "disk.img").c_str(), static_cast<off_t>(size)), 0);
  const std::string tail = Pattern(100000, 6);
  int fd = ::open((dir / "disk.img").c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(13ull << 20)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
  const std::string whole = ReadFile(dir / "disk.img");
  platform::Sys().ftruncate = FtruncateThatOnlyShortens;
  platform::Sys().pwrite = PwriteWithoutGaps;
  platform::Sys().fallocate = NoFallocate;
  platform::Sys().copy_file_range = test::RefuseKernelCopy;  // as between file systems
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / "disk.img", parts.Folder(), part), 0) << op->FailureText();
  for (uint64_t i = 0; i < 4; ++i)
    EXPECT_EQ(ReadFile(Fragment(parts / "disk.img", i)), whole.substr(i * part, part)) << i;
  g_bytesWritten = 0;
  ASSERT_EQ(Build(parts / "disk.img.@0", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / "disk.img"), whole);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{"disk.img"});
  EXPECT_EQ(g_bytesWritten, size) << "every byte of the output written once";
}

}  // namespace
}  // namespace varo
