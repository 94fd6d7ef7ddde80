// A split of a stream whose reading or writing fails midway, through the system-call
// seam: the failure says how far it came, and no set is left that a join would take;
// before the first fragment is whole, an older set stays as it was.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exit_codes.h"
#include "engine/operation.h"
#include "engine/piped.h"
#include "platform/sys.h"
#include "tests/common/files.h"

namespace varo::test {
namespace {

constexpr uint64_t kPart = 64 * 1024;

std::atomic<int> g_inFd{-1};
std::atomic<int64_t> g_bytesLeft{0};  // before the seam's call fails
std::atomic<int> g_error{0};

ssize_t ReadFailingLater(int fd, void* buf, size_t n) {
  if (fd == g_inFd) {
    const ssize_t got = platform::RealSys().read(fd, buf, std::min<size_t>(n, 4096));
    if (got > 0 && (g_bytesLeft -= got) < 0) {
      errno = g_error;
      return -1;
    }
    return got;
  }
  return platform::RealSys().read(fd, buf, n);
}
std::atomic<int64_t> g_written{0};
ssize_t WriteFailingLater(int fd, const void* buf, size_t n) {
  if (fd != g_inFd && (g_written += static_cast<int64_t>(n)) > g_bytesLeft) {
    errno = g_error;
    return -1;
  }
  return platform::RealSys().write(fd, buf, n);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder))) names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

struct StreamFault {
  const char* what;
  bool reading;      // the read of the stream fails, else a write of a fragment
  int error;
  int64_t after;     // bytes that get through first
  bool olderStays;   // still before the first fragment is whole
  const char* text;  // how the failure text begins
};

class StreamFaultTest : public ::testing::TestWithParam<StreamFault> {
 protected:
  // The producer finds the split gone: told by its write, as the program has it.
  void SetUp() override { m_pipe = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    platform::ResetSys();
    g_inFd = -1;
    ::signal(SIGPIPE, m_pipe);
  }
  void (*m_pipe)(int) = SIG_DFL;
  TempDir dir;
};

TEST_P(StreamFaultTest, FailsSayingHowFarAndLeavesNoSet) {
  const StreamFault& fault = GetParam();
  // An older set of the name, of six fragments with recovery data.
  const std::string folder = dir.Folder() + "out" + platform::kPathSeparator;
  std::filesystem::create_directory(FsPath(dir / "out"));
  WriteFile(dir / "set", Pattern(6 * kPart, 7));
  COperation older;
  older.SetRecovery(1);
  ASSERT_TRUE(older.StartSpill(dir / "set", folder, kPart));
  older.Wait();
  ASSERT_EQ(older.ExitCode(), 0) << older.FailureText();
  const std::vector<std::string> before = Names(dir / "out");
  ASSERT_GE(before.size(), 7u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  g_inFd = fds[0];
  g_bytesLeft = fault.after;
  g_written = 0;
  g_error = fault.error;
  if (fault.reading) {
    platform::Sys().read = ReadFailingLater;
  } else {
    platform::Sys().write = WriteFailingLater;
  }
  const std::string data = Pattern(10 * kPart, 3);
  std::thread producer([&] {
    for (size_t at = 0; at < data.size();) {
      const ssize_t put = ::write(fds[1], data.data() + at, data.size() - at);
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    ::close(fds[1]);
  });
  COperation op;
  op.SetSync(false);
  const PipedRun run = SpillFromStream(op, fds[0], "set", folder, kPart);
  ::close(fds[0]);
  producer.join();
  platform::ResetSys();

  EXPECT_NE(run.code, 0);
  EXPECT_EQ(run.text.rfind(fault.text, 0), 0u) << run.text;
  std::vector<std::string> after = Names(dir / "out");
  if (fault.olderStays) {
    EXPECT_EQ(after, before) << run.text;
  } else {
    EXPECT_NE(run.text.find(" bytes of standard input ("), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("; the set was removed"), std::string::npos) << run.text;
    EXPECT_TRUE(after.empty()) << run.text << ": " << ::testing::PrintToString(after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Midway, StreamFaultTest,
    ::testing::Values(
        StreamFault{"ReadInFirstFragment", true, EIO, 20000, true, "Operation failed: cannot read standard input"},
        StreamFault{"ReadLater", true, EIO, 5 * 64 * 1024 + 100,
                    false, "Operation failed: cannot read standard input: Input/output error after "},
        StreamFault{"WriteInFirstFragment", false, ENOSPC, 30000, true, "Operation failed: cannot write "},
        StreamFault{"WriteLater", false, ENOSPC, 4 * 64 * 1024 + 10, false, "Operation failed: cannot write "}),
    [](const ::testing::TestParamInfo<StreamFault>& param) { return param.param.what; });

}  // namespace
}  // namespace varo::test
