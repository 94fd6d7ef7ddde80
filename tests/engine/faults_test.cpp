// Faults from around a run: files rewritten while they are copied, lists that do not
// describe their set or are no files at all, allocations that fail, cancels that meet
// two sets in one folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>

#include <gtest/gtest.h>

#include "engine/verify.h"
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

class FaultsTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "parts");
    std::filesystem::create_directories(dir / "out");
    std::lock_guard lock(g_rewriteMutex);
    g_rewritten.clear();
    g_rewrites = 0;
  }
  void SplitReport(const std::string& data, uint64_t part = 8192) {
    WriteFile(dir / "src/report.doc", data);
    ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", part), 0) << op->FailureText();
  }
  std::string Part(uint64_t index) const { return Fragment(dir / "parts/report.doc", index); }
  std::string ListPath() const { return dir / "parts/report.doc.@sha256"; }
  std::string Out() const { return dir / "out/"; }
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
TEST_F(FaultsTest, AJoinHashesWhatItsOutputHoldsNotTheFragmentReadAgain) {
  struct Case {
    const char* how;
    bool share;
  } cases[] = {{"copied in the kernel", false}, {"sharing extents", true}};
  const std::string data = Pattern(3 * 8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    platform::ResetSys();
    SplitReport(data);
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
TEST_F(FaultsTest, ASplitListsWhatItsFragmentsHold) {
  const std::string data = Pattern(3 * 8192 + 100);
  WriteFile(dir / "src/report.doc", data);
  RewriteAfterCopy(dir / "src/report.doc");
  platform::Sys().copy_file_range = CopyThenRewrite;
  op->SetParallelism(1);
  ASSERT_EQ(Spill(dir / "src/report.doc", dir / "parts/", 8192), 0) << op->FailureText();
  EXPECT_GT(Rewrites(), 0) << "the copy never went through the stand-in";
  platform::ResetSys();
  std::vector<std::string> lines;
  EXPECT_EQ(VerifySet(Part(0), 1, lines), VERIFY_INTACT);
  EXPECT_EQ(lines, std::vector<std::string>{"Verified 4 fragments against report.doc.@sha256"});
  ASSERT_EQ(Build(Part(0), Out()), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data) << "the fragments hold the source as it was copied";
}

}  // namespace
}  // namespace varo
