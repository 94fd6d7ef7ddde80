// The copy where only POSIX systems take part: the kernel's own copy, holes found by
// seeking, and a source cut by another process under the kernel's copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/sys.h"
#include "tests/common/files.h"
#include "tests/platform/copy_fixture.h"

namespace varo::platform {
namespace {

using test::TempDir;

std::atomic<uint64_t> g_largestKernelCopy{0};
ssize_t RecordingKernelCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  uint64_t seen = g_largestKernelCopy.load();
  // Keeps the maximum without a lock. A failed exchange loads the current value into seen, so the
  // loop ends once n is stored or a value at least as large is there.
  while (n > seen && !g_largestKernelCopy.compare_exchange_weak(seen, n)) {
  }
  return RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}

using test::CopyTest;
using test::DigestOf;
using test::Files;

// Another process cuts the source after the kernel copied a range and before that range
// is hashed: nothing faults on the vanished pages. A copy hashes what its output holds
// and never reads the source again; hashing the source alone fails as a read.
struct Cut {
  int fd = -1;
  std::string path;
  bool armed = false;
  // How many fstat calls on the armed source pass before one cuts it.
  int skipStats = 0;
  void Now() {
    // Disarmed first, so the cut happens once; armed also tells the test afterwards whether it
    // happened.
    armed = false;
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  }
} g_cut;
int CuttingFstat(int fd, struct stat* st) {
  int r = RealSys().fstat(fd, st);
  // The count goes down only for the armed source, as the earlier conditions stop the evaluation.
  // The cut follows the real fstat, so the caller is left with the old length while the file is
  // already empty.
  if (fd == g_cut.fd && g_cut.armed && g_cut.skipStats-- <= 0) g_cut.Now();
  return r;
}
ssize_t CuttingPread(int fd, void* buf, size_t count, off_t offset) {
  if (fd == g_cut.fd && g_cut.armed) g_cut.Now();
  return RealSys().pread(fd, buf, count, offset);
}
ssize_t ArmingKernelCopy(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  ssize_t r = RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
  // Armed once the kernel has moved bytes: from then on, an fstat or pread on the source cuts it.
  if (r > 0) g_cut.armed = true;
  return r;
}

TEST_F(CopyTest, ASourceCutWhileItIsHashedFailsAsARead) {
  const std::string data = test::Pattern(3 * kCopyBufferSize);
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "kernel copy, then hashed" : "hashed only");
    Files f = Open(data);
    // For the copy the trap starts unarmed and ArmingKernelCopy sets it. For hashing alone it is
    // armed at once and lets one fstat pass, so the cut comes at the second fstat or at the first
    // pread.
    g_cut = Cut{f.in, dir / "in", !copy, copy ? 0 : 1};
    Sys().fstat = CuttingFstat;
    Sys().pread = CuttingPread;
    Sys().copy_file_range = ArmingKernelCopy;
    CopyContext context(nullptr, nullptr);
    Sha256 digest;
    CopyResult r = copy ? CopyRange(f.in, 0, f.out, 0, data.size(), context, &digest)
                        : HashRange(f.in, 0, data.size(), context, digest);
    // Back to the real calls before the next pass opens its files and before g_cut is examined.
    ResetSys();
    if (copy) {
      // Still armed means that neither fstat nor pread touched the source after the kernel copy,
      // so the digest was made from the output.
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
  // Two full steps and three bytes, so a copy kept to its step size needs at least three kernel
  // calls.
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
  // 64 MiB of length without data; the 5000 bytes at 20 MiB leave a hole on both sides.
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
  // st_blocks counts units of 512 bytes. The limit of 4 MiB leaves room for the file system's own
  // rounding, yet is far below the 64 MiB that written-out holes would take.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 4ull << 20) << "holes were written out";
  std::string back(middle.size(), '\0');
  ASSERT_EQ(::pread(out, back.data(), back.size(), 20 << 20), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, middle);
  // Starts as 1, so the 0 checked below must have come from the read inside the hole.
  char zero = 1;
  ASSERT_EQ(::pread(out, &zero, 1, 1000), 1);
  EXPECT_EQ(zero, 0);
  ::close(in);
  ::close(out);
}

}  // namespace
}  // namespace varo::platform
