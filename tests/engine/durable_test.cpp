// What "Operation complete" promises: everything written is on the medium, and two runs
// on one set never mix. Watched through the OS-call table.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/temp_file.h"
#include "tests/common/wait.h"
#include "tests/engine/engine_fixture.h"

namespace varo {
namespace {


// Wrappers in the OS-call table note each flush, rename, folder flush and completion in one log,
// then pass the call on to the real system. The tests run a split or join to its end through the
// fixture and check the order of that log, or the files left on disk. A run's worker threads reach
// the wrappers at the same time, so this mutex guards both the log and the map of open names. The
// lock tests instead hold a set's lock themselves and watch how a run, or a second lock object,
// responds.
std::mutex g_mutex;
std::vector<std::string> g_calls;
// An errno value that makes each flush of a file fail; 0 lets the real call through. It is not
// guarded by the mutex, so set it only while no run is active.
int g_flushError = 0;

void Note(const std::string& call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(call);
}

// The names of the files open now, by descriptor, as the opens and closes went.
std::map<int, std::string> g_open;
int WatchedOpen(const char* path, int flags, mode_t mode) {
  const int fd = platform::RealSys().open(path, flags, mode);
  std::lock_guard lock(g_mutex);
  if (fd >= 0) g_open[fd] = platform::FileNameOf(path);
  return fd;
}
int WatchedClose(int fd) {
  {
    // The entry goes before the real close: once the number is free, another thread's open may get
    // it, and a later erase would remove that file's name.
    std::lock_guard lock(g_mutex);
    g_open.erase(fd);
  }
  return platform::RealSys().close(fd);
}
std::string NameOfDescriptor(int fd) {
  std::lock_guard lock(g_mutex);
  const auto it = g_open.find(fd);
  // An unknown descriptor is logged as "flush ?", which matches no renamed temporary, so the order
  // check fails rather than passes unnoticed.
  return it == g_open.end() ? "?" : it->second;
}

int WatchedFdatasync(int fd) {
  Note("flush " + NameOfDescriptor(fd));
  if (g_flushError) {
    errno = g_flushError;
    return -1;
  }
  return platform::RealSys().fdatasync(fd);
}
int WatchedRename(const char* from, const char* to) {
  Note("rename " + platform::FileNameOf(from) + " " + platform::FileNameOf(to));
  return platform::RealSys().rename(from, to);
}
int g_folderFlushesThatWork = -1;  // before the folder's flushes fail with EIO; -1 never
int WatchedSyncFolder(const char* path) {
  Note("folder");
  if (g_folderFlushesThatWork >= 0 && g_folderFlushesThatWork-- == 0) {
    g_folderFlushesThatWork = 0;
    errno = EIO;
    return -1;
  }
  return platform::RealSys().sync_folder(path);
}
int WatchedComplete(int code) {
  Note("complete");
  return test::RecordComplete(code);
}

class DurableTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_calls.clear();
    g_flushError = 0;
    g_folderFlushesThatWork = -1;
    op->m_pfnOnComplete = WatchedComplete;
    op->SetParallelism(4);
    {
      std::lock_guard lock(g_mutex);
      g_open.clear();
    }
    platform::Sys().open = WatchedOpen;
    platform::Sys().close = WatchedClose;
    platform::Sys().fdatasync = WatchedFdatasync;
    platform::Sys().rename = WatchedRename;
    platform::Sys().sync_folder = WatchedSyncFolder;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(g_mutex);
    return g_calls;
  }
  static size_t Position(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
  }
  static size_t LastPosition(const std::vector<std::string>& calls, const std::string& call) {
    const auto found = std::find(calls.rbegin(), calls.rend(), call);
    return found == calls.rend() ? calls.size() : static_cast<size_t>(calls.rend() - found - 1);
  }
  // Where `name` took its name; calls.size() when it did not.
  static size_t RenamedTo(const std::vector<std::string>& calls, const std::string& name) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string tail = " " + name;
      if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > tail.size() &&
          calls[i].compare(calls[i].size() - tail.size(), tail.size(), tail) == 0)
        return i;
    }
    return calls.size();
  }
  // Every rename was of a temporary flushed before it, each of `names` took its name
  // once, and the folder was flushed after the last rename and before the completion.
  void ExpectFlushedInOrder(const std::vector<std::string>& names) {
    const std::vector<std::string> calls = Calls();
    size_t lastRename = 0;
    std::vector<std::string> renamed;
    std::map<std::string, std::string> origin;  // a name that took another's, and whose it was
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename ", 0) != 0) continue;
      const std::string from = calls[i].substr(7, calls[i].find(' ', 7) - 7);
      const std::string to = calls[i].substr(8 + from.size());
      renamed.push_back(to);
      const std::string first = origin.count(from) ? origin[from] : from;
      origin[to] = first;
      EXPECT_LT(Position(calls, "flush " + first), i) << from << " renamed before it was flushed";
      lastRename = i;
    }
    std::sort(renamed.begin(), renamed.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(renamed, expected);
    const size_t folder = LastPosition(calls, "folder"), complete = Position(calls, "complete");
    EXPECT_LT(lastRename, folder) << "the folder was not flushed after the renames";
    EXPECT_LT(folder, complete) << "complete before the folder was flushed";
    EXPECT_LT(complete, calls.size());
  }
};

TEST_F(DurableTest, ASplitAndAJoinAreOnTheMediumBeforeTheyReportComplete) {
  const std::string data = Pattern(10000);
  WriteFile(dir / "s", data);
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 3000), 0);
  // Fragment 0 waits under its pending name, and the journal of the run took its own.
  ExpectFlushedInOrder({"s.@0", "s.@1", "s.@2", "s.@3", "s.@sha256", "s.@journal", "s.@pending"});
  // The list's name is on the medium before .@0 takes its own: a power cut between the
  // two leaves a set that no join takes, rather than one joined unverified.
  {
    const std::vector<std::string> calls = Calls();
    const size_t list = RenamedTo(calls, "s.@sha256"), first = RenamedTo(calls, "s.@0");
    ASSERT_LT(first, calls.size());
    EXPECT_LT(list, first) << "the list was named after .@0";
    EXPECT_NE(std::find(calls.begin() + static_cast<long>(list), calls.begin() + static_cast<long>(first), "folder"),
              calls.begin() + static_cast<long>(first))
        << "the folder was not flushed between the list and .@0";
  }

  test::TempDir out;
  g_calls.clear();
  ASSERT_EQ(Build(Fragment(dir / "s", 2), out.Folder()), 0) << op->FailureText();
  ExpectFlushedInOrder({"s"});
  EXPECT_EQ(ReadFile(out / "s"), data);
}

TEST_F(DurableTest, WithoutSyncNothingIsFlushedAndTheResultIsTheSame) {
  op->SetSync(false);
  const std::string data = Pattern(10000);
  WriteFile(dir / "s", data);
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 3000), 0);
  test::TempDir out;
  ASSERT_EQ(Build(Fragment(dir / "s", 0), out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / "s"), data);
  // Any "flush" or "folder" entry fails here; the renames stay, as files still take their names
  // that way.
  for (const std::string& call : Calls()) EXPECT_TRUE(call.rfind("rename ", 0) == 0 || call == "complete") << call;
}

TEST_F(DurableTest, AFlushThatFailsFailsTheRunAndLeavesNothing) {
  // A write the device lost shows only at the flush.
  g_flushError = EIO;
  WriteFile(dir / "s", Pattern(10000));
  EXPECT_EQ(Spill(dir / "s", dir.Folder(), 3000), OP_WRITE_FAILED);
  EXPECT_NE(op->FailureText().find("Input/output error"), std::string::npos) << op->FailureText();
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"s"});

  g_flushError = 0;
  // So does a flush of the folder's names, the list's before .@0 or the last.
  for (const int working : {0, 1}) {
    SCOPED_TRACE(working);
    g_folderFlushesThatWork = working;
    EXPECT_EQ(Spill(dir / "s", dir.Folder(), 3000), OP_WRITE_FAILED);
    EXPECT_NE(op->FailureText().find("Input/output error"), std::string::npos) << op->FailureText();
    EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"s"});
  }
  g_folderFlushesThatWork = -1;
  ASSERT_EQ(Spill(dir / "s", dir.Folder(), 3000), 0);
  test::TempDir out;
  WriteFile(out / "s", "older");
  g_flushError = EIO;
  EXPECT_EQ(Build(Fragment(dir / "s", 0), out.Folder()), OP_WRITE_FAILED);
  EXPECT_EQ(List(out.Path()), std::vector<std::string>{"s"});
  EXPECT_EQ(ReadFile(out / "s"), "older") << "the older file stays";
}

TEST_F(DurableTest, ARunWaitsWhileAnotherHoldsTheSetAndCanBeCancelledMeanwhile) {
  const std::string data = Pattern(10000);
  WriteFile(dir / "s", data);
  const std::string waiting = "Waiting for another run on s in " + dir.Path();
  const std::vector<std::string> set = {"s", "s.@0", "s.@1", "s.@2", "s.@3", "s.@sha256"};
  // The second time over the set the first left, which a cancel while waiting keeps.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "let go");
    platform::LockFile other;
    ASSERT_EQ(other.TryAcquire(dir / LockFileName("s")), 0);
    // Started without Spill(), which would block in Finish() while this thread still holds the
    // lock.
    op->StartSpill(dir / "s", dir.Folder(), 3000);
    EXPECT_TRUE(test::WaitUntil([&] { return op->Activity() == waiting; })) << "no waiting notice: " << op->Activity();
    // The first pass finds just the source, the second also the set made by the first; the lock
    // file is added to both.
    std::vector<std::string> held = cancel ? set : std::vector<std::string>{"s"};
    held.push_back("s.@lock");
    std::sort(held.begin(), held.end());
    EXPECT_EQ(List(dir.Path()), held)
        << "it wrote while another run held the set";
    if (cancel) {
      op->Cancel();
    } else {
      other.Release();
    }
    const int code = Finish(OP_SPILL);
    // In the cancelled pass the lock is held until here, which shows that the cancel, not a
    // release, ended the wait. In the other pass this is a second release.
    other.Release();
    EXPECT_EQ(code, cancel ? OP_CANCELLED : 0) << op->FailureText();
    EXPECT_EQ(op->Activity(), "");
    EXPECT_EQ(List(dir.Path()), set) << "the lock file stays behind";
  }
  // A join of the set into a folder where another run holds it waits as well.
  test::TempDir out;
  platform::LockFile other;
  // The lock is taken in the folder the join writes to, not in the one holding the fragments.
  ASSERT_EQ(other.TryAcquire(out / LockFileName("s")), 0);
  op->StartBuild(Fragment(dir / "s", 0), out.Folder());
  EXPECT_TRUE(test::WaitUntil([&] { return op->Activity() == "Waiting for another run on s in " + out.Path(); }))
      << op->Activity();
  EXPECT_FALSE(Exists(out / "s"));
  other.Release();
  ASSERT_EQ(Finish(OP_BUILD), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out / "s"), data);
}

TEST(LockFileTest, OneHolderAtATimeAndAFileOfTheUsersIsKept) {
  test::TempDir dir;
  const std::string path = dir / "a.@lock";
  platform::LockFile first, second;
  ASSERT_EQ(first.TryAcquire(path), 0);
  // Two lock objects in one process exclude each other too, and the refusal comes back at once as
  // an error code.
  EXPECT_EQ(second.TryAcquire(path), EAGAIN);
  // Other users who write into the folder must be able to open it to lock it.
  const auto perms = test::fs::status(test::FsPath(path)).permissions() & test::fs::perms::all;
  // Read and write for all, 0666. Under a common umask of 022 the mode given at creation alone
  // would yield 0644 and fail this.
  EXPECT_EQ(perms, test::fs::perms::owner_read | test::fs::perms::owner_write | test::fs::perms::group_read |
                       test::fs::perms::group_write | test::fs::perms::others_read | test::fs::perms::others_write);
  first.Release();
  EXPECT_FALSE(Exists(path)) << "an empty lock file goes with its lock";
  ASSERT_EQ(second.TryAcquire(path), 0);
  second.Release();
  // What stands under the name with something in it is not the program's to remove.
  WriteFile(path, "notes");
  // A file already there can still be locked, and its text must survive both the locking and the
  // release.
  ASSERT_EQ(first.TryAcquire(path), 0);
  first.Release();
  EXPECT_EQ(ReadFile(path), "notes");
}

// A lock file that cannot be looked at gives the reason the system gave.
TEST(LockFileTest, AFailedLookAtTheLockFileKeepsItsReason) {
  test::TempDir dir;
  platform::Sys().fstat = [](int, platform::Stat*) {
    errno = EIO;
    return -1;
  };
  platform::LockFile lock;
  const int error = lock.TryAcquire(dir / "a.@lock");
  platform::ResetSys();
  EXPECT_EQ(error, EIO);
}

}  // namespace
}  // namespace varo
