#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "tests/common/test_util.h"

namespace varo::platform {
namespace {

using test::TempDir;

ssize_t RefuseKernelCopy(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EXDEV;
  return -1;
}
std::atomic<uint64_t> g_largestKernelCopy{0};
std::atomic<int> g_kernelCopies{0};
ssize_t RecordingKernelCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  ++g_kernelCopies;
  uint64_t seen = g_largestKernelCopy.load();
  while (n > seen && !g_largestKernelCopy.compare_exchange_weak(seen, n)) {
  }
  return RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t FailingPread(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
ssize_t FailingPwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t KernelCopyIoError(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EIO;
  return -1;
}
void* NoMemory(size_t) { return nullptr; }

struct Files {
  int in = -1;
  int out = -1;
  ~Files() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
};

class CopyTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSys(); }
  Files Open(const std::string& data) {
    test::WriteFile(dir / "in", data);
    Files f;
    f.in = ::open((dir / "in").c_str(), O_RDONLY);
    // Readable, as the workers open what they write; `writeOnly` for one that is not.
    f.out = ::open((dir / "out").c_str(), (writeOnly ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC, 0644);
    return f;
  }
  bool writeOnly = false;
  TempDir dir;
};

// Both ways of copying give the same bytes, at any offsets, and stop where the input ends.
TEST_F(CopyTest, KernelAndBufferGiveTheSameBytes) {
  const std::string data = test::Pattern(3 * kCopyBufferSize + 12345);
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel copy" : "buffered copy");
    if (!kernel) Sys().copy_file_range = RefuseKernelCopy;
    Files f = Open(data);
    std::atomic<uint64_t> progress{0};
    CopyContext context(nullptr, &progress);
    CopyResult r = CopyRange(f.in, 100, f.out, 7, data.size(), context);
    EXPECT_EQ(r.status, CopyStatus::Ok);
    EXPECT_EQ(r.bytes, data.size() - 100) << "fewer only where the input ends";
    EXPECT_EQ(progress.load(), data.size() - 100);
    EXPECT_EQ(context.m_kernelRefused, !kernel);
    std::string out = test::ReadFile(dir / "out");
    ASSERT_EQ(out.size(), 7 + data.size() - 100);
    EXPECT_EQ(out.substr(7), data.substr(100));
    // Past the end there is nothing to move.
    EXPECT_EQ(CopyRange(f.in, data.size(), f.out, 0, 10, context).bytes, 0u);
  }
}

std::string DigestOf(const std::string& data) {
  Sha256 digest;
  digest.Update(data.data(), data.size());
  return digest.Finish();
}

// The digest fed by the copy is that of the bytes moved, whichever way they went.
TEST_F(CopyTest, TheDigestIsFedWithWhatIsMoved) {
  Sha256 known;
  known.Update("abc", 3);
  ASSERT_EQ(known.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string data = test::Pattern(2 * kCopyStep + 3 * kCopyBufferSize + 4567);
  struct Case {
    const char* name;
    void (*arrange)();
  };
  const Case cases[] = {
      {"kernel copy, read back from the output", [] {}},
      {"kernel copy into an output that cannot be read: through the buffer", [] {}},
      {"buffered copy", [] { Sys().copy_file_range = RefuseKernelCopy; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    writeOnly = &c == &cases[1];
    Files f = Open(data);
    CopyContext context(nullptr, nullptr);
    Sha256 digest;
    CopyResult r = CopyRange(f.in, 1001, f.out, 0, data.size(), context, &digest);
    EXPECT_EQ(r.status, CopyStatus::Ok);
    EXPECT_EQ(r.bytes, data.size() - 1001);
    EXPECT_EQ(digest.Finish(), DigestOf(data.substr(1001)));
    EXPECT_TRUE(test::ReadFile(dir / "out") == data.substr(1001));
    ResetSys();
  }
  writeOnly = false;
  // Holes count as the zeros they read as.
  test::WriteFile(dir / "sparse", "");
  int in = ::open((dir / "sparse").c_str(), O_RDWR);
  ASSERT_EQ(::ftruncate(in, 16 << 20), 0);
  ASSERT_EQ(::pwrite(in, "x", 1, 9 << 20), 1);
  int out = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CopyContext context(nullptr, nullptr);
  Sha256 digest;
  EXPECT_EQ(CopyRange(in, 0, out, 0, 16 << 20, context, &digest).bytes, 16u << 20);
  std::string expected(16 << 20, '\0');
  expected[9 << 20] = 'x';
  EXPECT_EQ(digest.Finish(), DigestOf(expected));
  // And HashRange, which copies nothing, gives the same.
  EXPECT_EQ(HashRange(in, 0, 16 << 20, context, digest).bytes, 16u << 20);
  EXPECT_EQ(digest.Finish(), DigestOf(expected));
  ::close(in);
  ::close(out);
}

// Another process cuts the source after the kernel copied a range and before that range
// is hashed: nothing faults on the vanished pages. A copy hashes what its output holds
// and never reads the source again; hashing the source alone fails as a read.
struct Cut {
  int fd = -1;
  std::string path;
  bool armed = false;
  int skipStats = 0;
  void Now() {
    armed = false;
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  }
} g_cut;
int CuttingFstat(int fd, struct stat* st) {
  int r = RealSys().fstat(fd, st);
  if (fd == g_cut.fd && g_cut.armed && g_cut.skipStats-- <= 0) g_cut.Now();
  return r;
}
ssize_t CuttingPread(int fd, void* buf, size_t count, off_t offset) {
  if (fd == g_cut.fd && g_cut.armed) g_cut.Now();
  return RealSys().pread(fd, buf, count, offset);
}
ssize_t ArmingKernelCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  ssize_t r = RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
  if (r > 0) g_cut.armed = true;
  return r;
}

TEST_F(CopyTest, ASourceCutWhileItIsHashedFailsAsARead) {
  const std::string data = test::Pattern(3 * kCopyBufferSize);
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "kernel copy, then hashed" : "hashed only");
    Files f = Open(data);
    g_cut = Cut{f.in, dir / "in", !copy, copy ? 0 : 1};
    Sys().fstat = CuttingFstat;
    Sys().pread = CuttingPread;
    Sys().copy_file_range = ArmingKernelCopy;
    CopyContext context(nullptr, nullptr);
    Sha256 digest;
    CopyResult r = copy ? CopyRange(f.in, 0, f.out, 0, data.size(), context, &digest)
                        : HashRange(f.in, 0, data.size(), context, digest);
    ResetSys();
    if (copy) {
      EXPECT_TRUE(g_cut.armed) << "the source was read again after the copy";
      EXPECT_EQ(r.status, CopyStatus::Ok);
      EXPECT_EQ(r.bytes, data.size());
      EXPECT_EQ(digest.Finish(), DigestOf(data));
    } else {
      EXPECT_FALSE(g_cut.armed) << "the source was never cut";
      EXPECT_EQ(r.status, CopyStatus::ReadFailed);
    }
  }
}

TEST_F(CopyTest, PausePointAtEveryStep) {
  Sys().copy_file_range = RecordingKernelCopy;
  const std::string data = test::Pattern(2 * kCopyStep + 3);
  Files f = Open(data);
  CopyContext context(nullptr, nullptr);
  CopyResult r = CopyRange(f.in, 0, f.out, 0, data.size(), context);
  EXPECT_EQ(r.bytes, data.size());
  EXPECT_LE(g_largestKernelCopy.load(), kCopyStep);
  EXPECT_LE(kCopyStep, 64ull << 20);
  EXPECT_EQ(test::ReadFile(dir / "out"), data);
}

TEST_F(CopyTest, HolesStayHolesAndTheLengthIsKept) {
  const uint64_t size = 64ull << 20;
  test::WriteFile(dir / "in", "");
  int in = ::open((dir / "in").c_str(), O_RDWR);
  ASSERT_EQ(::ftruncate(in, static_cast<off_t>(size)), 0);
  const std::string middle = test::Pattern(5000);
  ASSERT_EQ(::pwrite(in, middle.data(), middle.size(), 20 << 20), static_cast<ssize_t>(middle.size()));
  int out = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CopyContext context(nullptr, nullptr);
  CopyResult r = CopyRange(in, 0, out, 0, size, context);
  EXPECT_EQ(r.status, CopyStatus::Ok);
  EXPECT_EQ(r.bytes, size);
  struct stat st {};
  ASSERT_EQ(::fstat(out, &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size) << "a trailing hole still counts";
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 4ull << 20) << "holes were written out";
  std::string back(middle.size(), '\0');
  ASSERT_EQ(::pread(out, back.data(), back.size(), 20 << 20), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, middle);
  char zero = 1;
  ASSERT_EQ(::pread(out, &zero, 1, 1000), 1);
  EXPECT_EQ(zero, 0);
  ::close(in);
  ::close(out);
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
    c.arrange();
    CopyContext context(nullptr, nullptr);
    CopyResult r = CopyRange(f.in, 0, f.out, 0, 100000, context);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
  }
  ResetSys();
  // A kernel copy that fails once but whose buffered retry succeeds loses nothing.
  const std::string data = test::Pattern(100000);
  Files f = Open(data);
  Sys().copy_file_range = KernelCopyIoError;
  CopyContext context(nullptr, nullptr);
  EXPECT_EQ(CopyRange(f.in, 0, f.out, 0, data.size(), context).status, CopyStatus::Ok);
  EXPECT_EQ(test::ReadFile(dir / "out"), data);
}

TEST_F(CopyTest, PausedCopyWaitsAndCancelStopsIt) {
  const std::string data = test::Pattern(3 * kCopyStep);
  Files f = Open(data);
  PauseGate gate;
  gate.Pause();
  std::atomic<uint64_t> progress{0};
  CopyResult result;
  std::thread worker([&] {
    CopyContext context(&gate, &progress);
    result = CopyRange(f.in, 0, f.out, 0, data.size(), context);
  });
  // While paused nothing moves; after the resume everything arrives exactly once.
  EXPECT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; })) << "the copy never reached its pause point";
  EXPECT_EQ(progress.load(), 0u);
  EXPECT_EQ(test::ReadFile(dir / "out"), "");
  gate.Resume();
  worker.join();
  EXPECT_EQ(result.status, CopyStatus::Ok);
  EXPECT_EQ(test::ReadFile(dir / "out"), data);

  gate.Pause();
  std::thread cancelled([&] {
    CopyContext context(&gate, &progress);
    result = CopyRange(f.in, 0, f.out, 0, data.size(), context);
  });
  EXPECT_TRUE(test::WaitUntil([&] { return gate.Waiting() == 1; })) << "the copy never reached its pause point";
  gate.Cancel();
  cancelled.join();
  EXPECT_EQ(result.status, CopyStatus::Cancelled);
  EXPECT_EQ(result.bytes, 0u);
}

}  // namespace
}  // namespace varo::platform
