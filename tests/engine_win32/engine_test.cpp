// The split and the join on Windows, run under Wine through the operation record, on real
// files whose names have Cyrillic letters and blanks.
#include <windows.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exit_codes.h"
#include "engine/member_set.h"
#include "engine/naming.h"
#include "engine/operation.h"
#include "engine/plan.h"
#include "engine/verify.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/sys.h"
#include "tests/common/wait.h"
#include "tests/engine/seams.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo {
namespace {

using test::List;
using test::Pattern;
using test::ReadFile;
using test::WriteFile;

constexpr auto kDeadline = std::chrono::seconds(60);

// "фильм о лете.mkv"
const std::string kName = "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd0\xbc \xd0\xbe \xd0\xbb\xd0\xb5\xd1\x82\xd0\xb5.mkv";

struct HookLog {
  std::mutex mutex;
  std::condition_variable changed;
  int starts = 0;
  int completions = 0;
};
HookLog* g_log = nullptr;

int RecordStarted(int) {
  std::lock_guard lock(g_log->mutex);
  ++g_log->starts;
  g_log->changed.notify_all();
  return 0;
}

int RecordComplete(int) {
  std::lock_guard lock(g_log->mutex);
  ++g_log->completions;
  g_log->changed.notify_all();
  return 0;
}

std::string Fragment(const std::string& base, uint64_t index) {
  std::string path = base;
  COperation::AppendFragmentSuffix(path, index);
  return path;
}

class Win32EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    op = std::make_unique<COperation>();
    op->m_pfnOnStarted = RecordStarted;
    op->m_pfnOnComplete = RecordComplete;
    // Sets without recovery data, as these tests were written for; the recovery tests
    // below ask for it.
    op->SetRecovery(0);
  }
  void TearDown() override {
    op.reset();
    platform::ResetSys();
    g_log = nullptr;
  }

  // Waits for the n-th start or completion since the test began.
  bool WaitFor(const int HookLog::*counter, int count, const char* what) {
    std::unique_lock lock(log.mutex);
    if (log.changed.wait_for(lock, kDeadline, [&] { return log.*counter >= count; })) return true;
    ADD_FAILURE() << "no " << what << " within the deadline";
    return false;
  }
  int Finish() {
    if (!WaitFor(&HookLog::completions, ++finished, "completion")) return 1;
    op->Wait();
    EXPECT_EQ(op->State(), OPSTATE_IDLE);
    EXPECT_EQ(op->FailureText().empty(), op->ExitCode() == 0) << op->FailureText();
    return op->ExitCode();
  }
  int Spill(const std::string& source, const std::string& folder, uint64_t partSize) {
    op->StartSpill(source, folder, partSize);
    return Finish();
  }
  int Build(const std::string& fragment, const std::string& folder) {
    op->StartBuild(fragment, folder);
    return Finish();
  }

  HookLog log;
  std::unique_ptr<COperation> op;
  int finished = 0;
  test::TempDir dir;
};

TEST_F(Win32EngineTest, SplitThenJoinGivesTheSameBytes) {
  const uint64_t part = 2 * platform::kCopyStep + 1;
  const std::string data = Pattern(5 * part - 12345);
  WriteFile(dir / kName, data);
  for (unsigned width : {1u, 4u}) {
    SCOPED_TRACE(width);
    test::TempDir parts, out;
    op->SetParallelism(width);
    ASSERT_EQ(Spill(dir / kName, parts.Folder(), part), 0) << op->FailureText();
    std::vector<std::string> names;
    for (uint64_t i = 0; i < 5; ++i) {
      names.push_back(kName + ".@" + std::to_string(i));
      EXPECT_EQ(ReadFile(Fragment(parts / kName, i)),
                data.substr(static_cast<size_t>(i * part), static_cast<size_t>(part)));
    }
    names.push_back(kName + ".@sha256");
    EXPECT_EQ(List(parts.Path()), names);
    // Any fragment names the set; the whole file goes into the destination under its own name.
    ASSERT_EQ(Build(parts / (kName + ".@3"), out.Folder()), 0) << op->FailureText();
    EXPECT_EQ(op->Note(), "Verified 5 fragments against " + kName + ".@sha256");
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{kName});
    EXPECT_EQ(ReadFile(out / kName), data);
  }
  EXPECT_EQ(ReadFile(dir / kName), data) << "the source is never touched";
}

TEST_F(Win32EngineTest, FragmentNamesFollowTheBackslash) {
  struct Case {
    const char* text;
    bool keepDirectory;
    const char* result;
  };
  const Case cases[] = {
      {"C:\\backup\\photo.jpg.@1a", false, "photo.jpg"},
      {"C:\\backup\\photo.jpg.@1a", true, "C:\\backup\\photo.jpg"},
      {"Z:/tmp/data.@5", false, "data"},
      {"D:\\report.txt", false, "report.txt"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    COperation::StripFragmentSuffix(text, c.keepDirectory);
    EXPECT_EQ(text, c.result) << c.text << " keepDirectory=" << c.keepDirectory;
  }
}

// The system refuses the rename into place, as Windows does for a target that became
// read-only or was opened by another program after the check.
int RefuseRename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// The system refuses every new file, as Windows does in a folder whose access list forbids
// writing (Wine run as root never does).
int RefuseCreate(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSys().open(path, flags, mode);
}

// The reserve of the output's space finds the disk full (Wine cannot reserve at all).
int NoSpace(int, int, off_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(Win32EngineTest, FailedJoinsLeaveAnExistingOutputUntouched) {
  struct Case {
    const char* name;
    std::function<void(const test::TempDir& out)> arrange;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"write fails midway", [](const test::TempDir&) { test::FailWriteAfter(2); }, OP_WRITE_FAILED,
       "No space left on device"},
      {"read fails midway", [](const test::TempDir&) { test::FailReadAfter(1); }, OP_READ_FAILED,
       "Input/output error"},
      {"read-only output", [](const test::TempDir& out) { test::SetReadOnly(out / kName, true); },
       BUILD_CANNOT_CREATE, "is read-only and may not be replaced; remove it or choose another folder"},
      {"disk full at the reserve", [](const test::TempDir&) { platform::Sys().fallocate = NoSpace; },
       OP_WRITE_FAILED, "No space left on device"},
      {"new files refused", [](const test::TempDir&) { platform::Sys().open = RefuseCreate; }, BUILD_CANNOT_CREATE,
       "Permission denied"},
      {"rename refused", [](const test::TempDir&) { platform::Sys().rename = RefuseRename; }, OP_WRITE_FAILED,
       "Permission denied"},
  };
  test::TempDir parts;
  WriteFile(dir / kName, Pattern(30000));
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 10000), 0) << op->FailureText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    WriteFile(out / kName, "precious");
    op->SetParallelism(1);
    c.arrange(out);
    int code = Build(parts / (kName + ".@0"), out.Folder());
    platform::ResetSys();
    EXPECT_EQ(code, c.code) << op->FailureText();
    EXPECT_NE(op->FailureText().find(c.reason), std::string::npos) << op->FailureText();
    EXPECT_EQ(ReadFile(out / kName), "precious");
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{kName}) << "no temporary file is left";
  }
}

TEST_F(Win32EngineTest, FailedSplitsLeaveWhatStoodUnderTheNames) {
  const std::string data = Pattern(5000);
  WriteFile(dir / kName, data);
  {
    // A fragment name held by a read-only file.
    test::TempDir out;
    WriteFile(Fragment(out / kName, 1), "keep me");
    test::SetReadOnly(Fragment(out / kName, 1), true);
    op->SetParallelism(1);
    EXPECT_EQ(Spill(dir / kName, out.Folder(), 1000), SPILL_CANNOT_CREATE);
    EXPECT_EQ(op->FailureText(), "Operation failed: " + kName +
                                     ".@1 is read-only and may not be replaced; remove it or choose another folder");
    EXPECT_EQ(ReadFile(Fragment(out / kName, 1)), "keep me");
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{kName + ".@1"}) << "refused before anything is written";
  }
  {
    // A source that another program holds open: no share mode, so it cannot be read.
    test::TempDir out;
    platform::File holder;
    ASSERT_TRUE(holder.Open(dir / kName, platform::File::modeRead));
    EXPECT_EQ(Spill(dir / kName, out.Folder(), 1000), SPILL_NO_SOURCE);
    EXPECT_TRUE(List(out.Path()).empty());
  }
  {
    test::TempDir out;
    EXPECT_EQ(Spill(dir / "missing", out.Folder(), 1000), SPILL_NO_SOURCE);
    EXPECT_EQ(Spill(dir / kName, out.Folder() + "missing\\", 1000), SPILL_CANNOT_CREATE);
    EXPECT_EQ(op->FailureText(), "Operation failed: folder " + out / "missing" + " not found");
    test::TempDir parts;
    ASSERT_EQ(Spill(dir / kName, parts.Folder(), 1000), 0) << op->FailureText();
    EXPECT_EQ(Build(Fragment(parts / kName, 0), out.Folder() + "missing\\"), BUILD_CANNOT_CREATE);
    EXPECT_EQ(op->FailureText(), "Operation failed: folder " + out / "missing" + " not found");
    EXPECT_EQ(Build(out / "missing.@0", out.Folder()), BUILD_NO_FIRST);
    EXPECT_TRUE(List(out.Path()).empty());
  }
  EXPECT_EQ(ReadFile(dir / kName), data);
}

TEST_F(Win32EngineTest, GapsAndOlderFragments) {
  WriteFile(dir / kName, Pattern(10));
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 2), 0);  // .@0 .. .@4
  // A split into fewer parts removes the older ones beyond, but not one it may not replace.
  test::SetReadOnly(Fragment(parts / kName, 4), true);
  EXPECT_EQ(Spill(dir / kName, parts.Folder(), 4), SPILL_STALE_FRAGMENT);  // .@0 .. .@2
  EXPECT_NE(op->FailureText().find(kName + ".@4 could not be removed (Permission denied)"), std::string::npos)
      << op->FailureText();
  EXPECT_EQ(List(parts.Path()), (std::vector<std::string>{kName + ".@0", kName + ".@1", kName + ".@2",
                                                           kName + ".@4", kName + ".@sha256"}));
  // The list names the new fragments only: the older one beyond it fails the join, as a
  // list cut short would, until it is removed as the split asked.
  EXPECT_EQ(Build(parts / (kName + ".@0"), out.Folder()), BUILD_UNLISTED);
  EXPECT_EQ(op->FailureText(), "Operation failed: " + kName + ".@4 is not in " + kName + ".@sha256");
  EXPECT_TRUE(List(out.Path()).empty());
  // Without the list, a join stops at the missing index and says that a higher one exists.
  op->SetChecksums(false);
  EXPECT_EQ(Build(parts / (kName + ".@0"), out.Folder()), BUILD_GAP);
  EXPECT_EQ(op->FailureText(), "Operation failed: fragment " + kName + ".@3 is missing, but " + kName + ".@4 exists");
  EXPECT_TRUE(List(out.Path()).empty());
  test::SetReadOnly(Fragment(parts / kName, 4), false);
  ASSERT_TRUE(platform::File::Remove(Fragment(parts / kName, 4)));
  ASSERT_EQ(Build(parts / (kName + ".@2"), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / kName), ReadFile(dir / kName));
}

// Pauses the operation from inside its n-th buffered write, as a press of Stop would.
std::atomic<int> g_pauseAt{-1};
ssize_t PausingWrite(int fd, const void* buf, size_t n, off_t offset) {
  if (g_pauseAt-- == 0) g_pOperation->Pause();
  return platform::RealSys().pwrite(fd, buf, n, offset);
}

TEST_F(Win32EngineTest, PauseAndResumeMidCopyGiveTheSameBytes) {
  const std::string data = Pattern(10 * platform::kCopyStep + 12345);
  WriteFile(dir / kName, data);
  for (unsigned width : {1u, 4u}) {
    SCOPED_TRACE(width);
    test::TempDir parts, out;
    op->SetParallelism(width);
    for (bool spill : {true, false}) {
      g_pauseAt = 3;
      platform::Sys().pwrite = PausingWrite;
      if (spill) {
        op->StartSpill(dir / kName, parts.Folder(), 5 * platform::kCopyStep / 2);
      } else {
        op->StartBuild(parts / (kName + ".@1"), out.Folder());
      }
      // Wait until a worker sits at its pause point.
      const auto until = std::chrono::steady_clock::now() + kDeadline;
      while (op->Gate().Waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      ASSERT_GT(op->Gate().Waiting(), 0u) << "no worker reached its pause point";
      EXPECT_EQ(op->State(), OPSTATE_SUSPENDED);
      if (width == 1) {
        uint64_t done = op->BytesDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(op->BytesDone(), done) << "nothing moves while paused";
        EXPECT_GT(done, 0u);
        EXPECT_LT(done, op->BytesTotal());
      }
      {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.completions, finished);
      }
      EXPECT_TRUE(op->Resume());
      EXPECT_EQ(Finish(), 0) << op->FailureText();
      platform::ResetSys();
    }
    EXPECT_EQ(ReadFile(out / kName), data);
  }
}

TEST_F(Win32EngineTest, CancelWhilePausedLeavesNoPartialFile) {
  const std::string data = Pattern(10 * platform::kCopyStep);
  WriteFile(dir / kName, data);
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 3 * platform::kCopyStep), 0) << op->FailureText();
  op->SetParallelism(1);
  g_pauseAt = 3;
  platform::Sys().pwrite = PausingWrite;
  op->StartBuild(parts / (kName + ".@0"), out.Folder());
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (op->Gate().Waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_GT(op->Gate().Waiting(), 0u) << "no worker reached its pause point";
  op->Cancel();
  EXPECT_EQ(Finish(), OP_CANCELLED);
  EXPECT_TRUE(List(out.Path()).empty()) << "the partial output is removed";
}

// In the child: the write of the seventh fragment tells the parent through the named
// event and waits there to be killed, in the middle of the split.
std::atomic<int> g_killAt{-1};
std::wstring g_killEvent;
ssize_t StoppingWrite(int fd, const void* buf, size_t n, off_t offset) {
  if (g_killAt-- == 0) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, g_killEvent.c_str());
    if (event) SetEvent(event);
    Sleep(60000);
  }
  return platform::RealSys().pwrite(fd, buf, n, offset);
}

// The child half of the test below: a split of the file the parent names, one fragment
// at a time, that stops in its seventh write. It runs only in the process that the
// parent starts (disabled otherwise), and makes nothing of its own that its kill would
// leave behind.
TEST(Win32KillChild, DISABLED_Split) {
  wchar_t source[1024], folder[1024], event[64];
  if (!GetEnvironmentVariableW(L"VARO_KILL_SOURCE", source, 1024) ||
      !GetEnvironmentVariableW(L"VARO_KILL_FOLDER", folder, 1024) ||
      !GetEnvironmentVariableW(L"VARO_KILL_EVENT", event, 64)) {
    GTEST_SKIP() << "run by KilledSplitLeavesOnlyCompleteFragments";
  }
  HookLog hooks;
  g_log = &hooks;
  COperation op;
  op.m_pfnOnStarted = RecordStarted;
  op.m_pfnOnComplete = RecordComplete;
  op.SetParallelism(1);
  op.SetRecovery(0);
  g_killEvent = event;
  g_killAt = 6;
  platform::Sys().pwrite = StoppingWrite;
  op.StartSpill(platform::win32::Narrow(source), platform::win32::Narrow(folder), 1 << 20);
  std::unique_lock lock(hooks.mutex);
  hooks.changed.wait_for(lock, kDeadline, [&] { return hooks.completions > 0; });
  ADD_FAILURE() << "the split was not killed";
}

TEST_F(Win32EngineTest, KilledSplitLeavesOnlyCompleteFragments) {
  const uint64_t part = 1 << 20;
  const std::string data = Pattern(40 * part + 5);
  WriteFile(dir / kName, data);
  test::TempDir parts;
  wchar_t self[1024];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, 1024), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32KillChild.DISABLED_Split";
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARO_KILL_SOURCE", test::Wide(dir / kName).c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARO_KILL_FOLDER", test::Wide(parts.Folder()).c_str()));
  const std::wstring eventName = L"varo-kill-" + std::to_wstring(GetCurrentProcessId());
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARO_KILL_EVENT", eventName.c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(L"VARO_KILL_SOURCE", nullptr);
  SetEnvironmentVariableW(L"VARO_KILL_FOLDER", nullptr);
  SetEnvironmentVariableW(L"VARO_KILL_EVENT", nullptr);
  if (!started) CloseHandle(stopped);
  ASSERT_TRUE(started);
  // Kill it in the middle of the split, while it writes a fragment.
  const bool reached = WaitForSingleObject(stopped, 60000) == WAIT_OBJECT_0;
  CloseHandle(stopped);
  TerminateProcess(child.hProcess, 9);
  const DWORD ended = WaitForSingleObject(child.hProcess, 60000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_TRUE(reached) << "the child did not reach its seventh write within a minute";
  ASSERT_EQ(ended, WAIT_OBJECT_0) << "the child did not end within a minute of the kill";

  // Every fragment under its final name is whole; the rest are temporary files. The
  // first fragment takes its name last, so that no join takes what is there for a set.
  uint64_t complete = 0, temporaries = 0;
  for (const std::string& name : List(parts.Path())) {
    if (name.rfind(kName + ".@", 0) != 0) {
      EXPECT_EQ(name.rfind(".varo-", 0), 0u) << name;
      ++temporaries;
      continue;
    }
    if (name == kName + ".@lock") continue;  // the set's lock, as a killed run leaves it
    const uint64_t index = std::stoull(name.substr(kName.size() + 2), nullptr, 16);
    EXPECT_EQ(ReadFile(parts / name), data.substr(static_cast<size_t>(index * part), static_cast<size_t>(part)))
        << name;
    ++complete;
  }
  EXPECT_GE(complete, 4u);
  EXPECT_LT(complete, 41u) << "the kill came too late to test anything";
  EXPECT_GT(temporaries, 0u) << "the fragment being written";
  EXPECT_FALSE(test::Exists(Fragment(parts / kName, 0)));
  test::TempDir out;
  EXPECT_EQ(Build(Fragment(parts / kName, 1), out.Folder()), BUILD_NO_FIRST);
  // The next run in that folder clears away what the killed one left: its process is gone.
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), part), 0) << op->FailureText();
  const std::vector<std::string> left = List(parts.Path());
  ASSERT_EQ(left.size(), 42u);
  EXPECT_EQ(left.back(), kName + ".@sha256");
  for (const std::string& name : left) EXPECT_EQ(name.rfind(kName + ".@", 0), 0u) << name;
  EXPECT_EQ(ReadFile(dir / kName), data);
}

// Takes buffers of zeros for holes, as a file system that stores no zeros would, so that
// the join of a large sparse set needs no disk space.
ssize_t ZerosAsHoles(int fd, const void* buf, size_t n, off_t offset) {
  static const std::string zeros(platform::kCopyBufferSize, '\0');
  if (n <= zeros.size() && std::memcmp(buf, zeros.data(), n) == 0) return static_cast<ssize_t>(n);
  return platform::RealSys().pwrite(fd, buf, n, offset);
}

TEST_F(Win32EngineTest, RoundTripOfAFileLargerThan4GiB) {
  // Lengths, offsets and fragment sizes past 32 bits, where size_t has 32.
  const uint64_t size = (4ull << 30) + (600ull << 20) + 7;
  const uint64_t part = 1536ull << 20;
  const std::pair<uint64_t, std::string> blocks[] = {
      {0, Pattern(100000, 1)},
      {(4ull << 30) - 3000, Pattern(10000, 2)},  // across the 4 GiB mark
      {part - 10, Pattern(20, 3)},               // across a fragment boundary
      {size - 5000, Pattern(5000, 4)},
  };
  platform::File big;
  ASSERT_TRUE(big.Open(dir / kName, platform::File::modeCreate | platform::File::modeReadWrite));
  ASSERT_EQ(platform::Sys().ftruncate(big.Handle(), static_cast<off_t>(size)), 0);
  for (const auto& [offset, bytes] : blocks) {
    ASSERT_EQ(platform::Sys().pwrite(big.Handle(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }
  big.Close();
  platform::Sys().pwrite = ZerosAsHoles;
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), part), 0) << op->FailureText();
  EXPECT_EQ(List(parts.Path()), (std::vector<std::string>{kName + ".@0", kName + ".@1", kName + ".@2",
                                                           kName + ".@3", kName + ".@sha256"}));
  platform::Stat st{};
  ASSERT_EQ(platform::Sys().stat(Fragment(parts / kName, 3).c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size - 3 * part);
  ASSERT_EQ(Build(parts / (kName + ".@3"), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 4 fragments against " + kName + ".@sha256") << "digests over 64-bit offsets";

  platform::File back;
  ASSERT_TRUE(back.Open(out / kName, platform::File::modeRead));
  uint64_t length = 0;
  ASSERT_TRUE(back.GetLength(length));
  EXPECT_EQ(length, size);
  for (const auto& [offset, bytes] : blocks) {
    std::string got(bytes.size(), '\0');
    ASSERT_EQ(platform::Sys().pread(back.Handle(), got.data(), got.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, bytes) << offset;
  }
  // Nothing else was written, so the rest reads as zeros.
  ASSERT_EQ(platform::Sys().fstat(back.Handle(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20);
}

void FlipByte(const std::string& path, size_t offset) {
  std::string data = ReadFile(path);
  data[offset] = static_cast<char>(data[offset] ^ 0x5A);
  WriteFile(path, data);
}

TEST_F(Win32EngineTest, TheVerifiedJoinRefusesADamagedOrIncompleteSet) {
  const std::string list = kName + ".@sha256";
  const std::string damaged = " is damaged: its checksum does not match " + list;
  struct Case {
    const char* name;
    std::function<void(const test::TempDir& parts)> damage;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"a byte flipped in a middle fragment", [](const test::TempDir& p) { FlipByte(Fragment(p / kName, 2), 500); },
       BUILD_DAMAGED, kName + ".@2" + damaged},
      {"a fragment of another file of the same length",
       [](const test::TempDir& p) { WriteFile(Fragment(p / kName, 1), Pattern(1000, 99)); }, BUILD_DAMAGED,
       kName + ".@1" + damaged},
      {"the last fragment removed",
       [](const test::TempDir& p) { ASSERT_TRUE(platform::File::Remove(Fragment(p / kName, 4))); },
       BUILD_MISSING_LISTED, kName + ".@4 is missing (" + list + " lists 5 fragments)"},
  };
  const std::string data = Pattern(4500);
  WriteFile(dir / kName, data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir parts, out;
    ASSERT_EQ(Spill(dir / kName, parts.Folder(), 1000), 0) << op->FailureText();
    std::vector<std::string> lines;
    ASSERT_EQ(VerifySet(Fragment(parts / kName, 0), 2, lines), VERIFY_INTACT);
    EXPECT_EQ(lines, std::vector<std::string>{"Verified 5 fragments against " + list});
    c.damage(parts);
    const std::vector<std::string> before = List(parts.Path());
    lines.clear();
    EXPECT_EQ(VerifySet(Fragment(parts / kName, 3), 2, lines), VERIFY_DAMAGED);
    EXPECT_EQ(lines, (std::vector<std::string>{c.text, "1 of 5 fragments listed in " + list +
                                                           " is missing or damaged"}));
    WriteFile(out / kName, "precious");
    EXPECT_EQ(Build(Fragment(parts / kName, 0), out.Folder()), c.code);
    EXPECT_EQ(op->FailureText(), "Operation failed: " + c.text);
    EXPECT_EQ(ReadFile(out / kName), "precious") << "an existing output stays as it was";
    EXPECT_EQ(List(out.Path()), std::vector<std::string>{kName}) << "no temporary file is left";
    EXPECT_EQ(List(parts.Path()), before) << "neither the join nor the check changes the set";
  }
}

// A list cut short after its fourth line: the fifth fragment is beyond it.
TEST_F(Win32EngineTest, AFragmentBeyondTheListFailsTheJoinAndTheCheck) {
  const std::string list = kName + ".@sha256";
  WriteFile(dir / kName, Pattern(4500));
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 1000), 0) << op->FailureText();
  const std::string lines = ReadFile(parts / list);
  size_t end = 0;
  for (int i = 0; i < 4; ++i) end = lines.find('\n', end) + 1;
  WriteFile(parts / list, lines.substr(0, end));
  const std::string text = kName + ".@4 is not in " + list;
  std::vector<std::string> found;
  EXPECT_EQ(VerifySet(Fragment(parts / kName, 0), 2, found), VERIFY_DAMAGED);
  EXPECT_EQ(found, std::vector<std::string>{text});
  EXPECT_EQ(Build(Fragment(parts / kName, 0), out.Folder()), BUILD_UNLISTED);
  EXPECT_EQ(op->FailureText(), "Operation failed: " + text);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{});
}

// Memory that runs out on a helper stream of the 32-bit program ends the run with its
// text, not the program; and a split stopped over an older set leaves no fragment of
// either set.
std::atomic<int> g_throwAt{-1};
std::atomic<int> g_cancelAt{-1};
ssize_t ThrowingOrCancellingWrite(int fd, const void* buf, size_t n, off_t offset) {
  if (g_throwAt-- == 0) throw std::bad_alloc();
  if (g_cancelAt-- == 0) g_pOperation->Cancel();
  return platform::RealSys().pwrite(fd, buf, n, offset);
}
TEST_F(Win32EngineTest, MemoryThatRunsOutOrACancelOverAnOlderSetLeavesNothing) {
  const std::string data = Pattern(600);
  WriteFile(dir / kName, data);
  test::TempDir parts, out;
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "memory ran out");
    ASSERT_EQ(Spill(dir / kName, parts.Folder(), 3), 0) << op->FailureText();
    ASSERT_EQ(List(parts.Path()).size(), 201u);
    op->SetParallelism(4);
    (cancel ? g_cancelAt : g_throwAt) = 40;
    platform::Sys().pwrite = ThrowingOrCancellingWrite;
    EXPECT_EQ(Spill(dir / kName, parts.Folder(), 2), cancel ? OP_CANCELLED : OP_NO_MEMORY);
    platform::ResetSys();
    EXPECT_EQ(op->FailureText(), cancel ? "Operation failed: cancelled" : "Operation failed: not enough memory");
    EXPECT_EQ(List(parts.Path()), std::vector<std::string>{});
    EXPECT_TRUE(ReadFile(dir / kName) == data);
    g_throwAt = -1;
    g_cancelAt = -1;
  }
}

TEST_F(Win32EngineTest, TheListIsInSha256sumFormatSoSetsMoveBetweenSystems) {
  // Digests of the three fragments as sha256sum gives them on Linux.
  const std::string expected =
      "b29d66e56ed90cce9b0165c43fedec612b60a071974d8be4513e18580d55b5bd  " + kName + ".@0\n"
      "43444366fa33df011349665e65015740af2e5a0f1015d4ad0f2c0e5131662f19  " + kName + ".@1\n"
      "cd6357efdd966de8c0cb2f876cc89ec74ce35f0968e11743987084bd42fb8944  " + kName + ".@2\n";
  const std::string data = "The quick brown fox jumps over the lazy dog";
  WriteFile(dir / kName, data);
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 20), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(parts / (kName + ".@sha256")), expected) << "UTF-8 names, LF line ends, no path";
  ASSERT_EQ(Build(parts / (kName + ".@sha256"), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 3 fragments against " + kName + ".@sha256");
  EXPECT_EQ(ReadFile(out / kName), data);

  // A list written elsewhere, in upper case and binary mode, is read as well.
  std::string foreign = expected;
  for (size_t line = 0; line < foreign.size(); line = foreign.find('\n', line) + 1) {
    for (size_t i = line; i < line + 64; ++i) foreign[i] = static_cast<char>(std::toupper(foreign[i]));
    foreign[line + 65] = '*';
  }
  WriteFile(parts / (kName + ".@sha256"), foreign);
  ASSERT_TRUE(platform::File::Remove(out / kName));
  ASSERT_EQ(Build(Fragment(parts / kName, 1), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 3 fragments against " + kName + ".@sha256");
  EXPECT_EQ(ReadFile(out / kName), data);
}

TEST_F(Win32EngineTest, RecoveryDataRebuildsLostAndDamagedFragments) {
  op->SetRecovery(2);
  const std::string data = Pattern(100000);
  WriteFile(dir / kName, data);
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 10000), 0) << op->FailureText();
  const std::vector<std::string> names = List(parts.Path());
  ASSERT_EQ(names.front(), kName + ".@.par2");
  ASSERT_TRUE(platform::File::Remove(Fragment(parts / kName, 0)));
  std::string damaged = ReadFile(Fragment(parts / kName, 9));
  damaged[5] = static_cast<char>(damaged[5] ^ 1);
  WriteFile(Fragment(parts / kName, 9), damaged);
  ASSERT_EQ(Build(Fragment(parts / kName, 1), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Repaired " + kName + ".@0 from recovery data\nRepaired " + kName +
                            ".@9 from recovery data\nVerified 10 fragments against " + kName + ".@sha256");
  EXPECT_TRUE(ReadFile(out / kName) == data);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{kName}) << "no temporary file is left";
  // In place, so that the set is whole again.
  std::vector<std::string> lines;
  EXPECT_EQ(RepairSet(Fragment(parts / kName, 1), lines), REPAIR_WHOLE) << lines.back();
  lines.clear();
  EXPECT_EQ(VerifySet(Fragment(parts / kName, 1), 0, lines), VERIFY_INTACT) << lines.back();
}

std::string Sha256Of(const std::string& bytes) {
  platform::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.Finish();
}

TEST_F(Win32EngineTest, RecoveryFilesAreByteForByteThoseOfLinuxSoSetsRepairEitherWay) {
  // The same source gives the same recovery files on both systems (their digests as
  // sha256sum gives them on Linux): a set made on one is repaired on the other.
  op->SetRecovery(1);
  WriteFile(dir / "fox.txt", "The quick brown fox jumps over the lazy dog");
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / "fox.txt", parts.Folder(), 20), 0) << op->FailureText();
  EXPECT_EQ(Sha256Of(ReadFile(parts / "fox.txt.@.par2")),
            "d82552b03a904eb1719d9e3c6db758fd3c64a90a309bba8afc0698e86903e3ba");
  EXPECT_EQ(Sha256Of(ReadFile(parts / "fox.txt.@.vol00+05.par2")),
            "cb5e92f1219a48642e39777c557236fa0b5dea582dad8e74a842f77b5ae66117");
  ASSERT_TRUE(platform::File::Remove(parts / "fox.txt.@1"));
  ASSERT_EQ(Build(parts / "fox.txt.@0", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / "fox.txt"), "The quick brown fox jumps over the lazy dog");
}

// Sets cut by other tools: names as the file system compares them (without regard to
// case), CRC-32 and the other digests through the system's own services.
TEST_F(Win32EngineTest, ForeignSetsAreFoundWhateverTheCaseAndCheckedByTheSystemsDigests) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  test::TempDir parts, out;
  WriteFile(parts / "FOX.TXT.001", fox.substr(0, 15));
  WriteFile(parts / "FOX.TXT.002", fox.substr(15, 15));
  WriteFile(parts / "FOX.TXT.003", fox.substr(30));
  // The volumes' CRC-32s as cksfv gives them, the names in another case.
  WriteFile(parts / "fox.txt.sfv",
            "; by hand\r\nfox.txt.001 C3118C34\r\nfox.txt.002 A4E8D51C\r\nfox.txt.003 EECF9CFB\r\n");
  const MemberSet set = RecogniseSet(parts / "FOX.TXT.002");
  ASSERT_EQ(set.kind, MemberSet::Foreign);
  EXPECT_EQ(set.output, "FOX.TXT");
  std::vector<std::string> lines;
  const int verified = VerifySet(parts / "fox.txt.003", 2, lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(verified, VERIFY_INTACT) << lines.front();
  ASSERT_EQ(Build(parts / "FOX.TXT.001", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified 3 volumes against FOX.TXT.sfv");
  EXPECT_EQ(ReadFile(out / "FOX.TXT"), fox);

  // The whole file's CRC-32, fed in order, and its MD5 through bcrypt.
  ASSERT_TRUE(platform::File::Remove(parts / "fox.txt.sfv"));
  WriteFile(parts / "FOX.TXT.crc", "filename=fox.txt\r\nsize=43\r\ncrc32=414FA339\r\n");
  ASSERT_TRUE(platform::File::Remove(out / "FOX.TXT"));
  op->SetParallelism(4);
  ASSERT_EQ(Build(parts / "fox.txt.002", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified fox.txt against fox.txt.crc");
  EXPECT_EQ(ReadFile(out / "fox.txt"), fox);
  WriteFile(parts / "Fox.Txt.md5", "9e107d9d372bb6826bd81d3542a419d6 *fox.txt\r\n");
  ASSERT_TRUE(platform::File::Remove(out / "fox.txt"));
  ASSERT_EQ(Build(parts / "fox.txt.002", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Verified fox.txt against fox.txt.md5");

  // A damaged volume fails the join and leaves nothing.
  WriteFile(parts / "FOX.TXT.002", "quick brown fix");
  ASSERT_TRUE(platform::File::Remove(out / "fox.txt"));
  EXPECT_EQ(Build(parts / "fox.txt.001", out.Folder()), BUILD_DAMAGED);
  EXPECT_EQ(op->FailureText(), "Operation failed: fox.txt is damaged: its checksum does not match fox.txt.md5");
  EXPECT_TRUE(List(out.Path()).empty());

  // Capital letters make a lettered set where case does not count.
  test::TempDir letters;
  WriteFile(letters / "DISK.IMG.AA", "one ");
  WriteFile(letters / "DISK.IMG.AB", "two");
  ASSERT_EQ(Build(letters / "DISK.IMG.AB", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note(), "Not verified: no checksum list");
  EXPECT_EQ(ReadFile(out / "DISK.IMG"), "one two");

  // RAR volumes are refused before anything is written.
  test::TempDir rar;
  WriteFile(rar / "old.001", std::string("Rar!\x1a\x07\x00", 7));
  WriteFile(rar / "old.002", "more");
  EXPECT_EQ(Build(rar / "old.002", out.Folder()), BUILD_ARCHIVE_VOLUMES);
  EXPECT_EQ(op->FailureText(),
            "Operation failed: old.001 is the first volume of a RAR archive: open it with an archiver");
  EXPECT_FALSE(test::Exists(out / "old"));
}

// The destination's volume as a test describes it.
platform::StatFs g_volume{};
int FakeVolume(const char*, platform::StatFs* st) {
  *st = g_volume;
  return 0;
}
void Describe(const char* type, uint64_t freeBytes, bool remote = false) {
  g_volume = platform::StatFs{};
  std::strcpy(g_volume.type, type);
  g_volume.remote = remote;
  g_volume.freeBytes = freeBytes;
  g_volume.totalBytes = 64ull << 30;
  g_volume.clusterSize = 32768;
  platform::Sys().statfs = FakeVolume;
}

// A file of `length` bytes that takes no space.
void Sparse(const std::string& path, uint64_t length) {
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::File::modeCreate | platform::File::modeWrite));
  ASSERT_EQ(platform::Sys().ftruncate(file.Handle(), static_cast<off_t>(length)), 0);
}

TEST_F(Win32EngineTest, AFat32StickRefusesWhatItCannotHoldBeforeAnythingIsWritten) {
  constexpr uint64_t kGiB = 1ull << 30;
  test::TempDir out;
  Describe("FAT32", 64 * kGiB);
  Sparse(dir / kName, 5 * kGiB);
  // The folder as the user named it, without the separator the workers add.
  const std::string split = "Operation failed: " + out.Path() +
                            " holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB";
  const Refusal early = StartRefusal(OP_SPILL, dir / kName, out.Folder(), 4 * kGiB);
  EXPECT_EQ(early.code, SPILL_PART_TOO_LARGE);
  EXPECT_EQ(early.text, split);
  EXPECT_EQ(Spill(dir / kName, out.Folder(), 4 * kGiB), SPILL_PART_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), split);
  EXPECT_FALSE(SpillRefusal(dir / kName, out.Folder(), 4 * kGiB - 1)) << "one byte less fits";

  Sparse(Fragment(dir / kName, 0), 3 * kGiB);
  Sparse(Fragment(dir / kName, 1), kGiB + 1);
  const std::string join =
      "Operation failed: " + out.Path() + " holds files up to 4 GiB - 1 byte (FAT32); " + kName + " would be 4.1 GB";
  EXPECT_EQ(BuildRefusal(Fragment(dir / kName, 1), out.Folder()).text, join);
  EXPECT_EQ(Build(Fragment(dir / kName, 1), out.Folder()), BUILD_OUTPUT_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), join);
  EXPECT_TRUE(List(out.Path()).empty());
  // The root of a drive keeps its backslash in the text.
  EXPECT_EQ(StartRefusal(OP_SPILL, dir / kName, "E:\\", 4 * kGiB).text,
            "Operation failed: E:\\ holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB");
}

TEST_F(Win32EngineTest, FreeSpaceIsCheckedWhereTheVolumeVouchesForIt) {
  constexpr uint64_t kMiB = 1ull << 20;
  struct Case {
    const char* type;
    bool remote;
    bool refused;
  };
  const Case cases[] = {
      {"NTFS", false, true}, {"exFAT", false, true}, {"FAT32", false, true},
      {"ReFS", false, false}, {"NTFS", true, false},
  };
  const std::string data = Pattern(3 * kMiB);
  WriteFile(dir / kName, data);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.remote ? " share" : ""));
    test::TempDir out;
    Describe(c.type, kMiB, c.remote);
    // The fragments, their list and their names in the folder take a little more than the data.
    const std::string split = "Operation failed: " + out.Path() + " has 1 MB free, the split needs 4 MB";
    EXPECT_EQ(SpillRefusal(dir / kName, out.Folder(), kMiB).text, c.refused ? split : "");
    EXPECT_EQ(Spill(dir / kName, out.Folder(), kMiB), c.refused ? OP_NO_ROOM : 0) << op->FailureText();
    if (c.refused) {
      EXPECT_EQ(op->FailureText(), split);
      EXPECT_TRUE(List(out.Path()).empty());
    } else {
      EXPECT_EQ(List(out.Path()).size(), 4u);
    }
  }
}

// A process of this test program, started suspended: it runs, but does nothing.
PROCESS_INFORMATION StartSelf(bool suspended) {
  wchar_t self[1024];
  PROCESS_INFORMATION child{};
  if (GetModuleFileNameW(nullptr, self, 1024) == 0) return child;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | (suspended ? CREATE_SUSPENDED : 0), nullptr, nullptr, &startup, &child)) {
    return PROCESS_INFORMATION{};
  }
  return child;
}

// The volume's longest name is counted in UTF-16 units, not in the bytes of UTF-8.
TEST_F(Win32EngineTest, NamesAreMeasuredAsTheVolumeCountsThem) {
  test::TempDir out;
  Describe("NTFS", 1ull << 30);
  g_volume.maxComponent = 255;
  std::string cyrillic;
  for (int i = 0; i < 124; ++i) cyrillic += "\xd1\x84";
  cyrillic += ".bin";  // 252 bytes, 128 units
  const std::string latin = std::string(244, 'n') + ".bin";  // its list's name has 256 units
  WriteFile(dir / cyrillic, Pattern(3000));
  WriteFile(dir / latin, Pattern(3000));
  EXPECT_FALSE(SpillRefusal(dir / cyrillic, out.Folder(), 1000));
  const std::string text = "Operation failed: " + latin + ".@sha256 is too long for " + out.Path() +
                           ": 256 characters, it takes at most 255";
  EXPECT_EQ(SpillRefusal(dir / latin, out.Folder(), 1000).text, text);
  EXPECT_EQ(Spill(dir / latin, out.Folder(), 1000), OP_NAME_TOO_LONG);
  EXPECT_EQ(op->FailureText(), text);
  EXPECT_TRUE(List(out.Path()).empty());
}

TEST_F(Win32EngineTest, TemporariesThatNoRunHoldsAreRemoved) {
  // A run holds its temporary open until it has renamed it; a process id in a name (as
  // older versions wrote) tells nothing. The live one is held by another process.
  PROCESS_INFORMATION alive = StartSelf(true);
  ASSERT_TRUE(alive.hProcess);
  const std::string held = ".varo-00000000000000aa.part", older = ".varo-1372-00000000002a.part";
  HANDLE mine = CreateFileW(test::Wide(dir / held).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  HANDLE theirs = nullptr;
  const bool handed = DuplicateHandle(GetCurrentProcess(), mine, alive.hProcess, &theirs, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE);
  std::vector<std::string> kept = {".varo-notes.part", held, kName};
  std::sort(kept.begin(), kept.end());
  WriteFile(dir / kName, Pattern(10));
  for (const auto& name : {older, std::string(".varo-notes.part")}) WriteFile(dir / name, "x");
  const int code = handed ? Spill(dir / kName, dir.Folder(), 0) : -1;
  TerminateProcess(alive.hProcess, 0);
  WaitForSingleObject(alive.hProcess, 60000);
  CloseHandle(alive.hThread);
  CloseHandle(alive.hProcess);
  ASSERT_TRUE(handed);
  ASSERT_EQ(code, 0) << op->FailureText();
  std::vector<std::string> left;
  for (const auto& name : List(dir.Path()))
    if (name.rfind(kName + ".@", 0) != 0) left.push_back(name);
  EXPECT_EQ(left, kept) << "only the temporaries that nobody holds go";
}

std::mutex g_callMutex;
std::vector<std::string> g_calls;
void NoteCall(const std::string& call) {
  std::lock_guard lock(g_callMutex);
  g_calls.push_back(call);
}
int WatchedFlush(int fd) {
  NoteCall("flush");
  return platform::RealSys().fdatasync(fd);
}
int WatchedRename(const char* from, const char* to) {
  NoteCall(std::string("rename ") + platform::FileNameOf(to));
  return platform::RealSys().rename(from, to);
}
int WatchedComplete(int code) {
  NoteCall("complete");
  return RecordComplete(code);
}

TEST_F(Win32EngineTest, WhatIsWrittenIsFlushedBeforeItTakesItsNameAndBeforeTheEnd) {
  g_calls.clear();
  op->m_pfnOnComplete = WatchedComplete;
  op->SetParallelism(4);
  platform::Sys().fdatasync = WatchedFlush;
  platform::Sys().rename = WatchedRename;
  const std::string data = Pattern(10000);
  WriteFile(dir / kName, data);
  test::TempDir parts, out;
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 3000), 0) << op->FailureText();
  ASSERT_EQ(Build(Fragment(parts / kName, 1), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / kName), data);
  // Each file flushes once, before its rename: never more renames than flushes so far.
  std::vector<std::string> calls;
  {
    std::lock_guard lock(g_callMutex);
    calls = g_calls;
  }
  int flushes = 0, renames = 0, completes = 0;
  for (const std::string& call : calls) {
    if (call == "flush") ++flushes;
    if (call.rfind("rename ", 0) == 0) {
      ++renames;
      EXPECT_LE(renames, flushes) << call << " before its flush";
    }
    if (call == "complete") {
      ++completes;
      EXPECT_EQ(flushes, renames) << "complete with a file not yet flushed";
    }
  }
  EXPECT_EQ(renames, 4 + 1 + 1);
  EXPECT_EQ(completes, 2);
  // Without syncing nothing is flushed.
  op->SetSync(false);
  flushes = 0;
  g_calls.clear();
  ASSERT_EQ(Spill(dir / kName, parts.Folder(), 3000), 0) << op->FailureText();
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "flush"), 0);
}

TEST_F(Win32EngineTest, TheSetLockIsOneHandleAtATimeAndARunWaitsForIt) {
  const std::string lockPath = dir / (kName + ".@lock");
  platform::LockFile first, second;
  ASSERT_EQ(first.TryAcquire(lockPath), 0);
  EXPECT_EQ(second.TryAcquire(lockPath), EAGAIN);
  const std::string data = Pattern(10000);
  WriteFile(dir / kName, data);
  op->StartSpill(dir / kName, dir.Folder(), 3000);
  const std::string waiting = "Waiting for another run on " + kName + " in " + dir.Path();
  EXPECT_TRUE(test::WaitUntil([&] { return op->Activity() == waiting; })) << op->Activity();
  EXPECT_FALSE(test::Exists(Fragment(dir / kName, 1))) << "it wrote while another run held the set";
  first.Release();
  EXPECT_EQ(Finish(), 0) << op->FailureText();
  EXPECT_TRUE(test::Exists(Fragment(dir / kName, 3)));
  EXPECT_FALSE(test::Exists(lockPath)) << "the lock file stays behind";
}

}  // namespace
}  // namespace varo
