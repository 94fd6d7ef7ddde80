#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "platform/copy.h"
#include "platform/file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/platform_cases.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {


struct Mode {
  const char* name;
  unsigned parallel;
  bool kernel;
};
const Mode kModes[] = {{"Kernel1", 1, true}, {"Kernel4", 4, true}, {"Buffered3", 3, false}};
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

constexpr uint64_t kMiB = 1 << 20;
using test::Shape;

// The shapes every platform takes, and those of this one.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes = {
      {"OneByte_PartSize0", 1, 0},
      {"OneByte_1x1", 1, 1},
      {"Parts_4x3_LastShort", 10, 3},
      {"Parts_1x999_Exact", 999, 999},
      {"Parts_1x1000_Exact", 1000, 1000},
      {"Parts_2x1000_LastOneByte", 1001, 1000},
      {"Parts_2x999_LastOneByte", 1000, 999},
      {"Parts_2x4k_LastOneByte", 4097, 4096},
      {"Parts_4x1M_LastShort", 3 * kMiB + 17, kMiB},
      {"Parts_2x5M_LastOneByte", 5 * kMiB, 5 * kMiB - 1},
      // Parts of several copy steps each.
      {"Parts_5x8M_LastShort", 5 * (2 * platform::kCopyStep + 1) - 12345, 2 * platform::kCopyStep + 1},
      {"Parts_3x16M_LastShort", 40 * kMiB + 5, 16 * kMiB + 1},
  };
  shapes.insert(shapes.end(), test::kPlatformShapes.begin(), test::kPlatformShapes.end());
  return shapes;
}

class RoundTripTest : public test::EngineTest, public ::testing::WithParamInterface<std::tuple<Mode, Shape>> {};

TEST_P(RoundTripTest, SplitThenJoinGivesTheSameBytes) {
  const auto& [mode, shape] = GetParam();
  const uint64_t length = shape.length, part = shape.part;
  test::TempDir in, parts, out;
  // "фильм о лете.mkv": the names on disk are the text, whatever the system's code page.
  const std::string name = "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd0\xbc \xd0\xbe \xd0\xbb\xd0\xb5\xd1\x82\xd0\xb5.mkv";
  const std::string data = Pattern(length, static_cast<uint32_t>(length));
  WriteFile(in / name, data);
  op->SetParallelism(mode.parallel);
  if (!mode.kernel) platform::Sys().copy_file_range = test::RefuseKernelCopy;
  ASSERT_EQ(Spill(in / name, parts.Folder(), part), 0) << op->FailureText();
  const uint64_t p = part ? part : 1;
  const uint64_t count = length / p + (length % p ? 1 : 0);
  std::vector<std::string> names;
  for (uint64_t i = 0; i < count; ++i) names.push_back(FragmentFileName(name, i));
  names.push_back(ListFileName(name));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(List(parts.Path()), names) << "the fragments and their list";
  for (uint64_t i = 0; i < count; ++i)
    ASSERT_EQ(ReadFile(Fragment(parts / name, i)), data.substr(static_cast<size_t>(i * p), static_cast<size_t>(p)))
        << "fragment " << i;
  EXPECT_EQ(op->BytesTotal(), length);
  EXPECT_EQ(op->BytesDone(), length);
  // Any fragment names the set; the whole file goes into the destination under its own name.
  ASSERT_EQ(Build(Fragment(parts / name, count / 2), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified " + std::to_string(count) + (count == 1 ? " fragment" : " fragments") +
                            " against " + ListFileName(name));
  EXPECT_EQ(ReadFile(out / name), data);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{name});
  EXPECT_EQ(ReadFile(in / name), data) << "the source is never touched";
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTripTest, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(Shapes())),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, Shape>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

class PauseTest : public test::EngineTest {
 protected:
  // Starts with a pause pressed in the middle of the copy and waits until the worker sits at it.
  void StartPausedMidway(bool spill, const std::string& source, const std::string& folder) {
    test::CallAt(3, [] { g_pOperation->Pause(); });
    if (spill) {
      op->StartSpill(source, folder, 5 * platform::kCopyStep / 2);
    } else {
      op->StartBuild(source, folder);
    }
    WaitForStart();
    ASSERT_TRUE(test::WaitUntil([&] { return op->Gate().Waiting() > 0; })) << "no stream reached its pause point";
    EXPECT_EQ(op->State(), OPSTATE_SUSPENDED);
    if (op->Parallelism() == 1) {
      // The one stream sits at its pause point and stays there: nothing moves any more.
      // (With several, one may instead wait for the fragments before it to take their names.)
      const uint64_t done = op->BytesDone();
      EXPECT_EQ(op->Gate().Waiting(), 1u) << "the stream left its pause point while paused";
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
      op->StartBuild(dir / "s.@0", test::Folder(dir / "out"));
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
    if (spill) test::MakeFolder(dir / "out");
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
    ASSERT_TRUE(second.StartBuild(dir / "s.@0", test::Folder(dir / "out")));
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

// Takes buffers of zeros for holes, as a file system that stores no zeros would, so that
// the join of a large sparse set needs no disk space where the copy reads holes as data.
ssize_t ZerosAsHoles(int fd, const void* buf, size_t n, off_t offset) {
  static const std::string zeros(platform::kCopyBufferSize, '\0');
  if (n <= zeros.size() && std::memcmp(buf, zeros.data(), n) == 0) return static_cast<ssize_t>(n);
  return platform::RealSys().pwrite(fd, buf, n, offset);
}

class SparseTest : public test::EngineTest {};

TEST_F(SparseTest, RoundTripOfAFileLargerThan4GiB) {
  // Lengths, offsets and fragment sizes past 32 bits, where size_t may have 32.
  const uint64_t size = (4ull << 30) + (600ull << 20) + 7;
  const uint64_t part = 1536ull << 20;
  const std::pair<uint64_t, std::string> blocks[] = {
      {0, Pattern(100000, 1)},
      {(4ull << 30) - 3000, Pattern(10000, 2)},  // across the 4 GiB mark
      {part - 10, Pattern(20, 3)},               // across a fragment boundary
      {size - 5000, Pattern(5000, 4)},
  };
  {
    platform::File big;
    ASSERT_TRUE(big.Open(dir / "big", platform::File::modeCreate | platform::File::modeReadWrite));
    ASSERT_EQ(platform::Sys().ftruncate(big.Handle(), static_cast<off_t>(size)), 0);
    for (const auto& [offset, bytes] : blocks) {
      ASSERT_EQ(platform::Sys().pwrite(big.Handle(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(bytes.size()));
    }
  }
  platform::Sys().pwrite = ZerosAsHoles;
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / "big", parts.Folder(), part), 0) << op->FailureText();
  EXPECT_EQ(List(parts.Path()), (std::vector<std::string>{"big.@0", "big.@1", "big.@2", "big.@3", "big.@sha256"}));
  EXPECT_EQ(test::FileSize(parts / "big.@3"), size - 3 * part);
  ASSERT_EQ(Build(parts / "big.@3", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 4 fragments against big.@sha256") << "digests over 64-bit offsets";
  platform::ResetSys();

  platform::File back;
  ASSERT_TRUE(back.Open(out / "big", platform::File::modeRead));
  uint64_t length = 0;
  ASSERT_TRUE(back.GetLength(length));
  EXPECT_EQ(length, size);
  for (const auto& [offset, bytes] : blocks) {
    std::string got(bytes.size(), '\0');
    ASSERT_EQ(platform::Sys().pread(back.Handle(), got.data(), got.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, bytes) << offset;
  }
  platform::Stat st{};
  ASSERT_EQ(platform::Sys().fstat(back.Handle(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "holes stay holes";
  // Every range of data in either file holds the same bytes in the other; the rest is
  // zeros in both.
  platform::File source;
  ASSERT_TRUE(source.Open(dir / "big", platform::File::modeRead));
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  for (const std::string& path : {dir / "big", out / "big"}) {
    for (auto [from, to] : test::DataRanges(path)) {
      for (; from < to; from += a.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, a.size()));
        ASSERT_EQ(platform::Sys().pread(source.Handle(), a.data(), n, static_cast<off_t>(from)), static_cast<ssize_t>(n));
        ASSERT_EQ(platform::Sys().pread(back.Handle(), b.data(), n, static_cast<off_t>(from)), static_cast<ssize_t>(n));
        ASSERT_EQ(std::memcmp(a.data(), b.data(), n), 0) << "at " << from;
      }
    }
  }
}

}  // namespace
}  // namespace varo
