// A join in place killed at its awkward moments, in a child process that the kill ends
// as a power cut or kill -9 would: at each, every byte is still on the disk once, and
// the next run goes on from there to the very bytes of the source.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/naming.h"
#include "tests/common/program.h"
#include "tests/engine/engine_fixture.h"

namespace varo {
namespace {

constexpr uint64_t kPart = 64 << 10;
constexpr uint64_t kCount = 5;

// Where the child dies. Each seam does the real call first (or half of it) and then
// kills the process with no chance to clean up.
enum class KillAt { WorkFileMade, MidCopy, AppendedNotRemoved, Removed, NamedLastStanding };
KillAt g_at;
uint64_t g_fragment;  // the fragment at which it dies
std::string g_parts;  // the set's folder, with its separator
int g_calls = 0;

void Die() { ::kill(::getpid(), SIGKILL); }

int SyncFolderThenDie(const char* path) {
  const int result = platform::RealSys().sync_folder(path);
  if (g_at == KillAt::WorkFileMade) Die();
  return result;
}
ssize_t HalfCopyThenDie(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
  if (outOff && static_cast<uint64_t>(*outOff) >= g_fragment * kPart) {
    platform::RealSys().copy_file_range(in, inOff, out, outOff, n / 2, flags);
    Die();
  }
  return platform::RealSys().copy_file_range(in, inOff, out, outOff, n, flags);
}
ssize_t HalfWriteThenDie(int fd, const void* buffer, size_t n, off_t offset) {
  if (static_cast<uint64_t>(offset) >= g_fragment * kPart) {
    platform::RealSys().pwrite(fd, buffer, n / 2, offset);
    Die();
  }
  return platform::RealSys().pwrite(fd, buffer, n, offset);
}
// Fragment 0 is renamed, not copied: the flushes are of fragments 1, 2, ... in turn.
int FlushThenDie(int fd) {
  const int result = platform::RealSys().fdatasync(fd);
  if (g_at == KillAt::AppendedNotRemoved && ++g_calls == static_cast<int>(g_fragment)) Die();
  return result;
}
int UnlinkThenDie(const char* path) {
  const int result = platform::RealSys().unlink(path);
  if (g_at == KillAt::Removed && path == g_parts + FragmentFileName("report.doc", g_fragment)) Die();
  return result;
}
int RenameThenDie(const char* from, const char* to) {
  const int result = platform::RealSys().rename(from, to);
  if (g_at == KillAt::NamedLastStanding && std::strstr(from, ".@joining")) Die();
  return result;
}

class InPlaceKillTest : public test::ReportTest {};

TEST_F(InPlaceKillTest, KilledAtAnyAwkwardMomentItKeepsOneCopyAndGoesOn) {
  struct Case {
    const char* what;
    KillAt at;
    uint64_t fragment;
    uint64_t joined;  // fragments the work file holds for good at the kill
  } cases[] = {
      {"fragment 0 just made the work file", KillAt::WorkFileMade, 0, 1},
      {"halfway through copying fragment 2", KillAt::MidCopy, 2, 2},
      {"fragment 2 in and flushed, not yet removed", KillAt::AppendedNotRemoved, 2, 2},
      {"fragment 2 removed", KillAt::Removed, 2, 3},
      {"the last fragment in, not yet removed", KillAt::AppendedNotRemoved, 4, 4},
      {"the joined file named, the last fragment still there", KillAt::NamedLastStanding, 4, 4},
      {"the last fragment removed, the list not yet", KillAt::Removed, 4, 5},
  };
  const std::string data = Pattern(kCount * kPart - 1000, 11);
  g_parts = test::Folder(dir / "parts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    op->SetRecovery(1);
    SplitReport(data, kPart);
    const int status = test::RunInAChild([&] {
      g_at = c.at;
      g_fragment = c.fragment;
      g_calls = 0;
      platform::Sys().sync_folder = SyncFolderThenDie;
      platform::Sys().copy_file_range = HalfCopyThenDie;
      platform::Sys().pwrite = HalfWriteThenDie;
      platform::Sys().fdatasync = FlushThenDie;
      platform::Sys().unlink = UnlinkThenDie;
      platform::Sys().rename = RenameThenDie;
      if (c.at != KillAt::MidCopy) {
        platform::Sys().copy_file_range = platform::RealSys().copy_file_range;
        platform::Sys().pwrite = platform::RealSys().pwrite;
      }
      COperation child;
      child.SetRecovery(1);
      child.SetInPlace(true);
      child.StartBuild(Part(0), Out());
      child.Wait();
      return 0;  // not killed: the case proves nothing
    });
    ASSERT_EQ(status, 128 + SIGKILL) << "the child was not killed where it should be";
    // Every byte still there once: in the work file (or the joined file) and the fragments left.
    const std::string work = dir / "parts/report.doc.@joining";
    std::string held = Exists(work) ? ReadFile(work) : ReadFile(dir / "out/report.doc");
    const size_t whole = std::min<size_t>(c.joined * kPart, data.size());
    ASSERT_GE(held.size(), whole);
    held.resize(whole);
    for (uint64_t i = c.joined; i < kCount; ++i) held += ReadFile(Part(i));
    EXPECT_TRUE(held == data) << "the disk does not hold the data once";
    for (uint64_t i = 0; i < kCount; ++i) EXPECT_EQ(Exists(Part(i)), i >= c.joined) << i;
    // The same join again.
    op->SetInPlace(true);
    ASSERT_EQ(Build(Part(0), Out()), 0) << op->FailureText();
    op->SetInPlace(false);
    EXPECT_TRUE(ReadFile(dir / "out/report.doc") == data);
    EXPECT_EQ(op->Note().substr(0, op->Note().find('\n')),
              "Resuming: " + std::to_string(c.joined) + " of 5 fragments were joined in place");
    EXPECT_TRUE(List(dir / "parts").empty());
    test::RemoveAll(dir / "out");
    test::MakeFolder(dir / "out");
    ClearParts();
  }
}

}  // namespace
}  // namespace varo
