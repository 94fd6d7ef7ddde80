// Runs that meet on one name in the moment between two calls, staged through the
// system-call table rather than left to chance: a temporary taken for abandoned between
// its creation and its lock, and a lock file removed or made anew between its open and
// its lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/lock_file.h"
#include "platform/sys.h"
#include "platform/temp_file.h"
#include "tests/common/files.h"

namespace varo::platform {
namespace {

using test::TempDir;

// What another run does in the gap, once, just before the first exclusive lock.
enum class Between { Nothing, StaleSweep, Removed, MadeAgain };
Between g_between = Between::Nothing;
std::string g_folder, g_path;
int g_exclusiveLocks = 0;

int LockAfterAnotherRun(int fd, bool exclusive) {
  if (exclusive && g_exclusiveLocks++ == 0) {
    switch (g_between) {
      case Between::Nothing:
        break;
      case Between::StaleSweep:
        // The sweep of another run into the folder finds the new temporary unlocked.
        RemoveStaleTemporaries(g_folder);
        break;
      case Between::Removed:
        // The run before released its lock file: removed while still locked.
        RealSys().unlink(g_path.c_str());
        break;
      case Between::MadeAgain: {
        RealSys().unlink(g_path.c_str());
        const int other = RealSys().open(g_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        EXPECT_GE(other, 0);
        if (other >= 0) RealSys().close(other);
        break;
      }
    }
  }
  return RealSys().lock(fd, exclusive);
}

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_folder = dir.Folder();
    g_path = dir / "s.@lock";
    g_exclusiveLocks = 0;
    Sys().lock = LockAfterAnotherRun;
  }
  void TearDown() override { ResetSys(); }
  TempDir dir;
};

TEST_F(RaceTest, ATemporarySweptAwayBeforeItsLockIsMadeAgainUnderAnotherName) {
  g_between = Between::StaleSweep;
  TempFile temp;
  ASSERT_EQ(temp.Create(dir.Folder(), Durability::Cached), 0);
  EXPECT_GE(g_exclusiveLocks, 2) << "the sweep never came between the creation and the lock";
  const std::string data = test::Pattern(1000);
  ASSERT_TRUE(temp.Stream().Write(data.data(), data.size()));
  ASSERT_EQ(temp.Commit(dir / "s.@0", 0644), 0);
  EXPECT_EQ(test::ReadFile(dir / "s.@0"), data);
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{"s.@0"});
}

TEST_F(RaceTest, ALockOnAFileThatLostItsNameIsTakenAgain) {
  for (const Between between : {Between::Removed, Between::MadeAgain}) {
    SCOPED_TRACE(between == Between::Removed ? "removed" : "removed and made again");
    g_between = between;
    g_exclusiveLocks = 0;
    test::WriteFile(g_path, "");
    LockFile lock;
    ASSERT_EQ(lock.TryAcquire(g_path), 0);
    EXPECT_GE(g_exclusiveLocks, 2) << "nothing came between the open and the lock";
    // What is locked is the file under the name: another run waits for it.
    ResetSys();
    LockFile other;
    EXPECT_EQ(other.TryAcquire(g_path), EAGAIN);
    lock.Release();
    EXPECT_EQ(other.TryAcquire(g_path), 0);
    other.Release();
    Sys().lock = LockAfterAnotherRun;
  }
}

}  // namespace
}  // namespace varo::platform
