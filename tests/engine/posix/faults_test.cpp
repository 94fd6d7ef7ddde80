// Faults only POSIX systems can stage: files rewritten right after the kernel copied
// them, and fragments that are no regular files (a FIFO, a device).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/journal.h"
#include "engine/verify.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {

// The path of an open descriptor.
std::string PathOf(int fd) {
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A writer that rewrites `g_rewritten` in place right after the kernel copied a range
// of it, before anything can hash it: every byte of the range turned with 0x5A.
std::mutex g_rewriteMutex;
std::string g_rewritten;
int g_rewrites = 0;
void RewriteRange(int in, off_t offset, size_t length) {
  std::lock_guard lock(g_rewriteMutex);
  if (length == 0 || PathOf(in) != g_rewritten) return;
  const int fd = ::open(g_rewritten.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::string data(length, '\0');
  ASSERT_EQ(::pread(fd, data.data(), length, offset), static_cast<ssize_t>(length));
  for (char& c : data) c = static_cast<char>(c ^ 0x5A);
  ASSERT_EQ(::pwrite(fd, data.data(), length, offset), static_cast<ssize_t>(length));
  ::close(fd);
  ++g_rewrites;
}
ssize_t CopyThenRewrite(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  const off_t at = *inOff;
  const ssize_t got = platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
  if (got > 0) RewriteRange(in, at, static_cast<size_t>(got));
  return got;
}
// Shares by copying the bytes (as a file system with shared extents would give them),
// then the writer strikes.
int CloneThenRewrite(int in, off_t inOffset, int out, off_t outOffset, off_t length) {
  std::string data(static_cast<size_t>(length), '\0');
  if (platform::RealSys().pread(in, data.data(), data.size(), inOffset) != length) return -1;
  if (platform::RealSys().pwrite(out, data.data(), data.size(), outOffset) != length) return -1;
  RewriteRange(in, inOffset, data.size());
  return 0;
}
int NoClone(int, off_t, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

std::string Turned(std::string data) {
  for (char& c : data) c = static_cast<char>(c ^ 0x5A);
  return data;
}

class KernelCopyFaultsTest : public test::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    std::lock_guard lock(g_rewriteMutex);
    g_rewritten.clear();
    g_rewrites = 0;
  }
  void RewriteAfterCopy(const std::string& path) {
    std::lock_guard lock(g_rewriteMutex);
    g_rewritten = path;
  }
  int Rewrites() {
    std::lock_guard lock(g_rewriteMutex);
    return g_rewrites;
  }
};

// A fragment damaged when the kernel copies it and mended before its digest is taken:
// the output holds the damage, so the join must not call it verified.
TEST_F(KernelCopyFaultsTest, AJoinHashesWhatItsOutputHoldsNotTheFragmentReadAgain) {
  struct Case {
    const char* how;
    bool share;
  } cases[] = {{"copied in the kernel", false}, {"sharing extents", true}};
  const std::string data = Pattern(3 * 8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    platform::ResetSys();
    SplitReport(data, 8192);
    // The damage a concurrent writer is about to undo.
    WriteFile(Part(1), Turned(data.substr(8192, 8192)));
    WriteFile(dir / "out/report.doc", "precious");
    RewriteAfterCopy(Part(1));
    platform::Sys().copy_file_range = CopyThenRewrite;
    platform::Sys().clone_range = c.share ? CloneThenRewrite : NoClone;
    op->SetParallelism(1);
    EXPECT_EQ(Build(Part(0), Out()), BUILD_DAMAGED) << op->Note();
    EXPECT_GT(Rewrites(), 0) << "the copy never went through the stand-in";
    EXPECT_EQ(op->FailureText(),
              "Operation failed: report.doc.@1 is damaged: its checksum does not match report.doc.@sha256");
    EXPECT_EQ(ReadFile(dir / "out/report.doc"), "precious") << "the damaged output was committed";
    EXPECT_EQ(List(dir / "out"), std::vector<std::string>{"report.doc"});
    // The fragment is whole again now: a second join, undisturbed, verifies.
    platform::ResetSys();
    EXPECT_EQ(Build(Part(0), Out()), 0) << op->FailureText();
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
    std::filesystem::remove_all(dir / "parts");
    std::filesystem::create_directories(dir / "parts");
  }
}

// The source rewritten while it is split: the list must describe the fragments as they
// are written, not the source as it reads a moment later.
TEST_F(KernelCopyFaultsTest, ASplitListsWhatItsFragmentsHold) {
  const std::string data = Pattern(3 * 8192 + 100);
  WriteFile(dir / "src/report.doc", data);
  RewriteAfterCopy(dir / "src/report.doc");
  platform::Sys().copy_file_range = CopyThenRewrite;
  op->SetParallelism(1);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 8192), 0) << op->FailureText();
  EXPECT_GT(Rewrites(), 0) << "the copy never went through the stand-in";
  platform::ResetSys();
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 1, test::Collect(lines)), VERIFY_INTACT);
  EXPECT_EQ(lines, std::vector<std::string>{"Verified 4 fragments against report.doc.@sha256"});
  ASSERT_EQ(Build(Part(0), Out()), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data) << "the fragments hold the source as it was copied";
}

// A FIFO or a device under a fragment's name would block the join or never end: it is
// refused before anything is opened for reading, by the join and by the check.
TEST_F(KernelCopyFaultsTest, AFragmentThatIsNoRegularFileIsRefused) {
  const std::string data = Pattern(4500);
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    SplitReport(data, 1000);
    std::filesystem::remove(Part(2));
    if (fifo) {
      ASSERT_EQ(::mkfifo(Part(2).c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", Part(2));
    }
    for (bool withList : {true, false}) {
      if (!withList) std::filesystem::remove(ListPath());
      std::vector<std::string> lines;
      if (withList) {
        EXPECT_EQ(VerifySet(Part(0), 2, test::Collect(lines)), VERIFY_DAMAGED);
        EXPECT_EQ(lines, (std::vector<std::string>{"cannot read report.doc.@2: not a regular file",
                                                   "1 of 5 fragments listed in report.doc.@sha256 is missing or damaged"}));
      }
      EXPECT_EQ(Build(Part(0), Out()), OP_READ_FAILED);
      EXPECT_EQ(op->FailureText(), "Operation failed: cannot read report.doc.@2: not a regular file");
      EXPECT_EQ(List(dir / "out"), std::vector<std::string>{});
    }
    std::filesystem::remove_all(dir / "parts");
    std::filesystem::create_directories(dir / "parts");
  }
}

// A journal is read without waiting for a writer that never comes.
TEST(JournalFifoTest, AFifoUnderTheJournalsNameIsNotWaitedOn) {
  test::TempDir dir;
  const std::string path = JournalPath(dir.Folder(), "report.doc");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const JournalRead read = ReadJournal(path, 10);
  EXPECT_EQ(read.status, JournalRead::Untrusted);
  EXPECT_EQ(read.problem, "it is not a regular file");
}

}  // namespace
}  // namespace varo
