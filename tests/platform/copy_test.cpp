// The data copy and the digests it feeds, through the platform interface, on either
// platform: real files, with single calls replaced to watch or fail them.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "platform/file.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"
#include "tests/platform/copy_fixture.h"
#include "tests/platform/platform_cases.h"

namespace varo::platform {
namespace {

using test::Pattern;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// EXDEV is what copy_file_range gives when it cannot serve two files, so the copy has to fall back
// to pread and pwrite. The tests using it still expect Ok: a refusal is no failure.
ssize_t RefuseKernelCopy(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EXDEV;
  return -1;
}
ssize_t FailingPread(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
ssize_t FailingPwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}
// Unlike the EXDEV refusal, EIO is a real I/O error, so this tests the retry after a kernel copy
// that broke rather than one that was declined.
ssize_t KernelCopyIoError(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EIO;
  return -1;
}
// Sets no errno, so the ENOMEM expected with NoBuffer has to come from the copy itself.
void* NoMemory(size_t) { return nullptr; }

constexpr uint64_t kGiB = 1ull << 30;

using test::CopyTest;
using test::DigestOf;
using test::Files;

// Both ways of copying give the same bytes, at any offsets, and stop where the input ends.
TEST_F(CopyTest, KernelAndBufferGiveTheSameBytes) {
  // More than three buffers' worth with an odd remainder, so the buffered pass needs several
  // rounds and has to handle a last piece that does not fill the buffer.
  const std::string data = test::Pattern(3 * kCopyBufferSize + 12345);
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel copy" : "buffered copy");
    // The refusal stays in place until TearDown, as nothing resets the table between the passes.
    // The kernel pass therefore has to come first in the list.
    if (!kernel) Sys().copy_file_range = RefuseKernelCopy;
    Files f = Open(data);
    std::atomic<uint64_t> progress{0};
    CopyContext context(nullptr, &progress);
    // Asks for 100 bytes more than the input holds from offset 100. Running into the end is Ok
    // with a smaller count. The output starts at 7, so its length becomes 7 + data.size() - 100.
    CopyResult r = CopyRange(f.in, 100, f.out, 7, data.size(), context);
    EXPECT_EQ(r.status, CopyStatus::Ok);
    EXPECT_EQ(r.bytes, data.size() - 100) << "fewer only where the input ends";
    EXPECT_EQ(progress.load(), data.size() - 100);
    // The context remembers a refusal. It stays false in one case: the first pass on a platform
    // whose kernel copies. Where kKernelCopies is false, both passes end up refused.
    EXPECT_EQ(context.m_kernelRefused, !(kernel && test::kKernelCopies));
    std::string out = Output(f);
    ASSERT_EQ(out.size(), 7 + data.size() - 100);
    EXPECT_EQ(out.substr(7), data.substr(100));
    // Past the end there is nothing to move.
    EXPECT_EQ(CopyRange(f.in, data.size(), f.out, 0, 10, context).bytes, 0u);
  }
}


// The digest fed by the copy is that of the bytes moved, whichever way they went.
TEST_F(CopyTest, TheDigestIsFedWithWhatIsMoved) {
  // A published digest is checked first, because DigestOf uses the same Sha256 class: without
  // this, a wrong implementation would still agree with itself below.
  Sha256 known;
  known.Update("abc", 3);
  ASSERT_EQ(known.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Longer than two steps and three buffers, so the digest has to carry its state across steps and
  // across buffer refills, and end on an odd piece.
  const std::string data = test::Pattern(2 * kCopyStep + 3 * kCopyBufferSize + 4567);
  struct Case {
    const char* name;
    void (*arrange)();
  };
  // The first two cases replace no call; they differ by the write-only output, which the loop sets
  // for the second entry.
  const Case cases[] = {
      {"kernel copy, read back from the output", [] {}},
      {"kernel copy into an output that cannot be read: through the buffer", [] {}},
      {"buffered copy", [] { Sys().copy_file_range = RefuseKernelCopy; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Picks the case by its address in the table, so moving entries moves the write-only output to
    // another case. The loop variable has to stay a reference: the address of a copy would not
    // match.
    writeOnly = &c == &cases[1];
    Files f = Open(data);
    CopyContext context(nullptr, nullptr);
    Sha256 digest;
    CopyResult r = CopyRange(f.in, 1001, f.out, 0, data.size(), context, &digest);
    EXPECT_EQ(r.status, CopyStatus::Ok);
    EXPECT_EQ(r.bytes, data.size() - 1001);
    EXPECT_EQ(digest.Finish(), DigestOf(data.substr(1001)));
    // Compared as a bool, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(Output(f) == data.substr(1001));
    // Without this the refusal of the last case would still hold for the sparse copy below.
    ResetSys();
  }
  writeOnly = false;
  // Holes count as the zeros they read as.
  test::WriteFile(dir / "sparse", "");
  int in = Sys().open((dir / "sparse").c_str(), O_RDWR, 0);
  // Lengthens the empty file to 16 MiB without writing; the single byte at 9 MiB then leaves
  // unwritten ranges before and after it.
  ASSERT_EQ(Sys().ftruncate(in, 16 << 20), 0);
  ASSERT_EQ(Sys().pwrite(in, "x", 1, 9 << 20), 1);
  int out = Sys().open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CopyContext context(nullptr, nullptr);
  Sha256 digest;
  EXPECT_EQ(CopyRange(in, 0, out, 0, 16 << 20, context, &digest).bytes, 16u << 20);
  std::string expected(16 << 20, '\0');
  expected[9 << 20] = 'x';
  EXPECT_EQ(digest.Finish(), DigestOf(expected));
  // And HashRange, which copies nothing, gives the same.
  EXPECT_EQ(HashRange(in, 0, 16 << 20, context, digest).bytes, 16u << 20);
  // Finish has started the digest afresh after the copy, so the same object can take the HashRange
  // pass without carrying anything over.
  EXPECT_EQ(digest.Finish(), DigestOf(expected));
  Sys().close(in);
  Sys().close(out);
}

TEST_F(CopyTest, FailuresAreToldAsReadOrWrite) {
  struct Case {
    const char* name;
    void (*arrange)();
    CopyStatus status;
    int error;
  };
  const Case cases[] = {
      {"read fails", [] { Sys().copy_file_range = RefuseKernelCopy; Sys().pread = FailingPread; },
       CopyStatus::ReadFailed, EIO},
      {"write fails", [] { Sys().copy_file_range = RefuseKernelCopy; Sys().pwrite = FailingPwrite; },
       CopyStatus::WriteFailed, ENOSPC},
      // The kernel copy cannot say which side failed; the buffered retry does.
      {"kernel copy fails, then the write", [] { Sys().copy_file_range = KernelCopyIoError; Sys().pwrite = FailingPwrite; },
       CopyStatus::WriteFailed, ENOSPC},
      {"no buffer", [] { Sys().copy_file_range = RefuseKernelCopy; Sys().alloc = NoMemory; },
       CopyStatus::NoBuffer, ENOMEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSys();
    Files f = Open(test::Pattern(100000));
    // Arranged after Open, so the failing calls are met by the copy and not while the files are
    // set up. The reset at the top of the loop drops what the previous case replaced.
    c.arrange();
    CopyContext context(nullptr, nullptr);
    CopyResult r = CopyRange(f.in, 0, f.out, 0, 100000, context);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
  }
  // Drops the NoMemory of the last case, which would keep the buffered retry below from
  // succeeding.
  ResetSys();
  // A kernel copy that fails once but whose buffered retry succeeds loses nothing.
  const std::string data = test::Pattern(100000);
  Files f = Open(data);
  Sys().copy_file_range = KernelCopyIoError;
  CopyContext context(nullptr, nullptr);
  EXPECT_EQ(CopyRange(f.in, 0, f.out, 0, data.size(), context).status, CopyStatus::Ok);
  EXPECT_EQ(Output(f), data);
}

TEST_F(CopyTest, PausedCopyWaitsAndCancelStopsIt) {
  const std::string data = test::Pattern(3 * kCopyStep);
  Files f = Open(data);
  PauseGate gate;
  // Paused before the thread starts, so the copy meets the closed gate before its first byte and
  // the zero checks below do not depend on timing.
  gate.Pause();
  std::atomic<uint64_t> progress{0};
  CopyResult result;
  std::thread worker([&] {
    CopyContext context(&gate, &progress);
    // Written by the worker and read by the test after join, which orders the two; no lock is
    // needed.
    result = CopyRange(f.in, 0, f.out, 0, data.size(), context);
  });
  // While paused nothing moves; after the resume everything arrives exactly once.
  EXPECT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; })) << "the copy never reached its pause point";
  EXPECT_EQ(progress.load(), 0u);
  EXPECT_EQ(test::FileSize(dir / "out"), 0u);
  // Reached even when the wait above fails, since EXPECT does not return. Leaving the test with a
  // joinable thread would end the whole program.
  gate.Resume();
  worker.join();
  EXPECT_EQ(result.status, CopyStatus::Ok);
  EXPECT_EQ(Output(f), data);

  gate.Pause();
  std::thread cancelled([&] {
    CopyContext context(&gate, &progress);
    result = CopyRange(f.in, 0, f.out, 0, data.size(), context);
  });
  EXPECT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; })) << "the copy never reached its pause point";
  // Cancel has to wake the copy that waits at the gate, or the join would hang.
  gate.Cancel();
  cancelled.join();
  EXPECT_EQ(result.status, CopyStatus::Cancelled);
  // Cancelled before its first step, so nothing counts as moved. The shared progress still holds
  // the first copy's total, so result.bytes is what tells here.
  EXPECT_EQ(result.bytes, 0u);
}

TEST_F(CopyTest, OffsetsAndLengthsPastFourGiB) {
  const uint64_t size = 5 * kGiB + 3;
  // The first 4093 bytes lie below the mark and the rest above it. An offset kept in 32 bits would
  // wrap to 0 there and the data would land at the start of the file.
  const uint64_t at = 4 * kGiB - 4093;  // the data runs across the 4 GiB mark
  const std::string data = Pattern(3 * kCopyBufferSize + 11, 7);
  File big;
  ASSERT_TRUE(big.Open(dir / "big", File::modeCreate | File::modeReadWrite));
  // Sets the length without writing 5 GiB; where the file system keeps holes, the file takes
  // little space.
  ASSERT_EQ(Sys().ftruncate(big.Handle(), static_cast<off_t>(size)), 0) << errno;
  uint64_t length = 0;
  ASSERT_TRUE(big.GetLength(length));
  EXPECT_EQ(length, size);
  ASSERT_EQ(Sys().pwrite(big.Handle(), data.data(), data.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(data.size()));

  std::string back(data.size(), '\0');
  ASSERT_EQ(Sys().pread(big.Handle(), back.data(), back.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
  // The descriptor's own position past 4 GiB.
  ASSERT_EQ(Sys().lseek(big.Handle(), static_cast<off_t>(at + 100), SEEK_SET), static_cast<off_t>(at + 100));
  std::string tail(1000, '\0');
  ASSERT_EQ(big.Read(tail.data(), tail.size()), 1000);
  EXPECT_EQ(tail, data.substr(100, 1000));
  // Two bytes before the end: a read of 1000 gives 2, and the next gives 0 for the end of the
  // file, not an error.
  ASSERT_EQ(Sys().lseek(big.Handle(), -2, SEEK_END), static_cast<off_t>(size - 2));
  EXPECT_EQ(big.Read(tail.data(), tail.size()), 2);
  EXPECT_EQ(big.Read(tail.data(), tail.size()), 0);

  // The copy from and to offsets past 4 GiB; the output gets the full length.
  File out;
  ASSERT_TRUE(out.Open(dir / "out", File::modeCreate | File::modeReadWrite));
  std::atomic<uint64_t> progress{0};
  CopyContext context(nullptr, &progress);
  // Input and output start at different offsets, so a mix-up of the two would show. The output is
  // empty before this, and writing at 4 GiB + 1 lengthens it to that offset plus the data.
  CopyResult result = CopyRange(big.Handle(), at, out.Handle(), 4 * kGiB + 1, data.size(), context);
  ASSERT_EQ(result.status, CopyStatus::Ok) << result.error;
  EXPECT_EQ(result.bytes, data.size());
  EXPECT_EQ(progress.load(), data.size());
  ASSERT_TRUE(out.GetLength(length));
  EXPECT_EQ(length, 4 * kGiB + 1 + data.size());
  ASSERT_EQ(Sys().pread(out.Handle(), back.data(), back.size(), static_cast<off_t>(4 * kGiB + 1)),
            static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
  // A range that reaches the end takes only what is there.
  result = CopyRange(big.Handle(), size - 10, out.Handle(), 0, 1000, context);
  EXPECT_EQ(result.status, CopyStatus::Ok);
  EXPECT_EQ(result.bytes, 10u);
}

// Stand-ins that watch the buffer the copy hands to the system.
std::mutex g_mutex;
// Buffer address and byte count of each read. The address is kept as a number for comparison and
// is not followed, so it does not matter that the buffer may be gone by then.
std::vector<std::pair<uintptr_t, size_t>> g_reads;
ssize_t WatchedPread(int fd, void* buffer, size_t count, off_t offset) {
  {
    std::lock_guard lock(g_mutex);
    g_reads.emplace_back(reinterpret_cast<uintptr_t>(buffer), count);
  }
  // Goes to RealSys: Sys().pread is this very function while it is installed, and would call
  // itself without end.
  return RealSys().pread(fd, buffer, count, offset);
}
std::atomic<int> g_writesLeft{0};
ssize_t FailingLaterPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  // The value before the decrement decides. With 2 to start, the calls see 2 and 1 and pass, the
  // third sees 0 and fails, and later ones fail too as the count goes below zero.
  if (g_writesLeft-- <= 0) {
    // What a full disk gives on Windows (ERROR_DISK_FULL) after the mapping.
    errno = ENOSPC;
    return -1;
  }
  return RealSys().pwrite(fd, buffer, count, offset);
}

TEST_F(CopyTest, CopyGoesThroughOneBoundedPageAlignedBuffer) {
  const std::string data = Pattern(5 * kCopyBufferSize + 3, 9);
  WriteFile(dir / "in", data);
  File in, out;
  ASSERT_TRUE(in.Open(dir / "in", File::modeRead));
  ASSERT_TRUE(out.Open(dir / "out", File::modeCreate | File::modeWrite));
  g_reads.clear();
  // Forces the buffered way; a kernel copy would not go through pread and would leave nothing to
  // watch.
  Sys().copy_file_range = RefuseKernelCopy;
  Sys().pread = WatchedPread;
  PauseGate gate;
  CopyContext context(&gate, nullptr);
  CopyResult result = CopyRange(in.Handle(), 0, out.Handle(), 0, data.size(), context);
  ASSERT_EQ(result.status, CopyStatus::Ok) << result.error;
  out.Close();
  EXPECT_EQ(ReadFile(dir / "out"), data);
  ASSERT_FALSE(g_reads.empty());
  for (const auto& [address, count] : g_reads) {
    // Whole pages, as unbuffered transfers would need; never more than the bound.
    EXPECT_EQ(address % 4096, 0u);
    EXPECT_EQ(address, g_reads.front().first) << "one buffer for the whole copy";
    EXPECT_LE(count, kCopyBufferSize);
  }

  // A write that fails midway is told as a write failure with its reason.
  ASSERT_TRUE(out.Open(dir / "out", File::modeCreate | File::modeWrite));
  g_writesLeft = 2;
  // The refused kernel copy and the watched pread are still installed, so this copy is buffered as
  // well and meets the failing write.
  Sys().pwrite = FailingLaterPwrite;
  result = CopyRange(in.Handle(), 0, out.Handle(), 0, data.size(), context);
  EXPECT_EQ(result.status, CopyStatus::WriteFailed);
  EXPECT_EQ(result.error, ENOSPC);
  // Counts what was written before the failure: two writes of a full buffer. This also shows that
  // the buffer is filled before it is written.
  EXPECT_EQ(result.bytes, 2 * kCopyBufferSize);
}

TEST(DigestTest, KnownDigestsAndTheCopyFeedsItInOrder) {
  Sha256 digest;
  EXPECT_EQ(digest.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  digest.Update("abc", 3);
  EXPECT_EQ(digest.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  digest.Update("a", 1);
  // The split falls inside "abc", so the digest must not depend on how the input is cut into
  // pieces.
  digest.Update("bc", 2);
  EXPECT_EQ(digest.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
      << "pieces, and a fresh start after Finish";
  // 196613 bytes, which is no multiple of SHA-256's 64-byte block, so UpdateZeros also has to get
  // an odd remainder right.
  const std::string zeros(3 * 65536 + 5, '\0');
  digest.Update(zeros.data(), zeros.size());
  const std::string expected = digest.Finish();
  digest.UpdateZeros(zeros.size());
  EXPECT_EQ(digest.Finish(), expected);

  // What the copy moves is what it hashes, also from an offset past 4 GiB.
  test::TempDir dir;
  const std::string data = test::Pattern(3 * kCopyBufferSize + 17, 5);
  File in, out;
  ASSERT_TRUE(in.Open(dir / "in", File::modeCreate | File::modeReadWrite));
  // Writing at 4 GiB into the new file leaves everything before it unwritten. An offset cut to 32
  // bits would read zeros from there instead of the data.
  ASSERT_EQ(Sys().pwrite(in.Handle(), data.data(), data.size(), static_cast<off_t>(4 * kGiB)),
            static_cast<ssize_t>(data.size()));
  ASSERT_TRUE(out.Open(dir / "out", File::modeCreate | File::modeWrite));
  CopyContext context(nullptr, nullptr);
  Sha256 copied, hashed;
  CopyResult result = CopyRange(in.Handle(), 4 * kGiB, out.Handle(), 0, data.size(), context, &copied);
  ASSERT_EQ(result.status, CopyStatus::Ok) << result.error;
  result = HashRange(in.Handle(), 4 * kGiB, data.size(), context, hashed);
  ASSERT_EQ(result.status, CopyStatus::Ok) << result.error;
  EXPECT_EQ(result.bytes, data.size());
  // Hashing the bytes in memory gives a reference that involves neither the copy nor the files.
  digest.Update(data.data(), data.size());
  const std::string direct = digest.Finish();
  EXPECT_EQ(copied.Finish(), direct);
  EXPECT_EQ(hashed.Finish(), direct);
}

}  // namespace
}  // namespace varo::platform
