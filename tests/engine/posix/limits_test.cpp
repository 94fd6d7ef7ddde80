// What only POSIX systems have: a file size limit that stops a write for real, holes a
// copy finds by seeking, file systems (FAT through FUSE) that lengthen files only by
// writing, and folders of tens of thousands of fragments in reach of a test (Wine looks
// each name up in such a folder for minutes).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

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

class SparseSourceTest : public test::EngineTest {};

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

TEST_F(SparseSourceTest, AFileSystemThatLengthensFilesOnlyByWritingTakesHolesAndJoins) {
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

// Cuts the source short when the copy looks for data past 8 MiB, as another program might.
std::string g_cutPath;
off_t CuttingSeek(int fd, off_t offset, int whence) {
  if (whence == SEEK_DATA && offset >= (8 << 20) && !g_cutPath.empty()) {
    ::truncate(g_cutPath.c_str(), 8 << 20);
    g_cutPath.clear();
  }
  return platform::RealSys().lseek(fd, offset, whence);
}

TEST_F(SparseSourceTest, ASourceCutShortInAHoleIsNoSuccess) {
  // Data, an 8 MiB hole, data: the hole reads as the end of the file once it is cut.
  const std::string head = Pattern(8 << 20), tail = Pattern(8 << 20, 2);
  {
    std::ofstream out(dir / "sparse", std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.seekp(16 << 20);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  test::TempDir parts;
  g_cutPath = dir / "sparse";
  platform::Sys().lseek = CuttingSeek;
  op->SetParallelism(1);
  EXPECT_EQ(Spill(dir / "sparse", parts.Folder(), 24 << 20), OP_FILE_CHANGED);
  EXPECT_EQ(op->FailureText(), "Operation failed: sparse changed during the split");
  EXPECT_TRUE(List(parts.Path()).empty());
}

class ManyFragmentsTest : public test::EngineTest {};

TEST_F(ManyFragmentsTest, MoreThan65535Fragments) {
  const std::string data = Pattern(0x10002);
  WriteFile(dir / "s", data);
  test::TempDir out;
  ASSERT_EQ(Spill(dir / "s", out.Folder(), 1), 0);
  EXPECT_EQ(ReadFile(out / "s.@ffff"), data.substr(0xffff, 1));
  EXPECT_EQ(ReadFile(out / "s.@10001"), data.substr(0x10001, 1));
  EXPECT_FALSE(Exists(out / "s.@10002"));
  // The join reads every one of them back.
  test::TempDir back;
  ASSERT_EQ(Build(out / "s.@1234", back.Folder()), 0);
  EXPECT_EQ(ReadFile(back / "s"), data);
}

}  // namespace
}  // namespace varo
