// Two runs of the real program at once on one folder: a set never ends up mixed, and a
// run's temporaries are never taken for abandoned ones by a run that cannot see its
// process (another PID namespace, as in a container sharing the folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock_file.h"
#include "tests/common/program.h"
#include "tests/common/test_util.h"
#include "tests/common/wait.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;

// The inodes on which some process holds an open-file-description write lock.
std::set<uint64_t> LockedInodes() {
  std::set<uint64_t> inodes;
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, type, pid, device;
    fields >> number >> kind >> mode >> type >> pid >> device;
    if (kind == "OFDLCK" && type == "WRITE") inodes.insert(std::stoull(device.substr(device.rfind(':') + 1)));
  }
  return inodes;
}

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The folder check's probe comes and goes before any copying.
    if (name.rfind(".varo-", 0) == 0 && name.rfind(".varo-probe-", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

class Concurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of its own, so that its history file lands here.
    fs::create_directories(P("bin"));
    fs::copy_file(VARO_PROGRAM, program);
  }
  std::string P(const std::string& name) const { return tmp / name; }
  std::vector<std::string> Varo(std::vector<std::string> args) const {
    args.insert(args.begin(), program);
    return args;
  }
  // A run held still while it has a temporary of a fragment in `folder`.
  void StopMidway(Child& run, const std::string& folder) {
    const bool stopped = test::WaitUntil(
        [&] {
          if (Temporaries(folder).empty()) return false;
          ::kill(run.pid, SIGSTOP);
          // Stopped for certain before the folder is looked at again.
          int raw = 0;
          if (::waitpid(run.pid, &raw, WUNTRACED) != run.pid || !WIFSTOPPED(raw)) return false;
          if (!Temporaries(folder).empty()) return true;
          ::kill(run.pid, SIGCONT);
          return false;
        },
        60000);
    ASSERT_TRUE(stopped) << "the run had no temporary within a minute: " << ReadFile(run.err);
  }
  test::TempDir tmp;
  const std::string program = tmp / "bin/varo";
};

TEST_F(Concurrent, TwoSplitsOfOneNameIntoOneFolderLeaveOneWholeSet) {
  // Two different files of one name; many small parts make a mix likely without a lock.
  fs::create_directories(P("a"));
  fs::create_directories(P("b"));
  fs::create_directories(P("out"));
  const std::string v1 = Pattern(24 << 20, 1), v2 = Pattern(24 << 20, 2);
  WriteFile(P("a/report.doc"), v1);
  WriteFile(P("b/report.doc"), v2);
  Child first(tmp.Path(), "first", Varo({P("a/report.doc"), P("out"), "64", "k"}));
  StopMidway(first, P("out"));
  Child second(tmp.Path(), "second", Varo({P("b/report.doc"), P("out"), "64", "k"}));
  const std::string waiting = "Waiting for another run on report.doc in " + P("out");
  const bool waited = test::WaitUntil([&] { return second.Out().find(waiting) != std::string::npos; }, 60000);
  ::kill(first.pid, SIGCONT);
  EXPECT_TRUE(waited) << "the second run did not wait: " << second.Out();
  EXPECT_EQ(first.Wait(), 0) << ReadFile(first.err);
  EXPECT_EQ(second.Wait(), 0) << ReadFile(second.err);
  EXPECT_NE(second.Out().find("Operation complete"), std::string::npos) << second.Out();
  // The second ran after the first: its set stands whole, with its list.
  fs::create_directories(P("whole"));
  Child join(tmp.Path(), "join", Varo({P("out/report.doc.@0"), P("whole")}));
  EXPECT_EQ(join.Wait(), 0) << join.Out();
  EXPECT_NE(join.Out().find("Verified 384 fragments against report.doc.@sha256"), std::string::npos) << join.Out();
  EXPECT_TRUE(ReadFile(P("whole/report.doc")) == v2);
  EXPECT_FALSE(fs::exists(P("out/report.doc.@lock")));
  EXPECT_TRUE(Temporaries(P("out")).empty());
}

// A repair holds the set's lock too: while another run works on the name in that folder
// it waits and says so, and rebuilds nothing into a set that is being replaced.
TEST_F(Concurrent, ARepairWaitsForARunOnItsSet) {
  fs::create_directories(P("out"));
  const std::string data = Pattern(5000, 5);
  WriteFile(P("report.doc"), data);
  Child split(tmp.Path(), "split", Varo({P("report.doc"), P("out"), "1000", "b"}));
  ASSERT_EQ(split.Wait(), 0) << split.Out();
  fs::remove(P("out/report.doc.@2"));
  platform::LockFile other;
  ASSERT_EQ(other.TryAcquire(P("out/report.doc.@lock")), 0);
  Child repair(tmp.Path(), "repair", Varo({"--repair", P("out/report.doc.@0")}));
  const std::string waiting = "Waiting for another run on report.doc in " + P("out");
  EXPECT_TRUE(test::WaitUntil([&] { return repair.Out().find(waiting) != std::string::npos; }, 60000))
      << "the repair did not wait: " << repair.Out();
  EXPECT_FALSE(fs::exists(P("out/report.doc.@2"))) << "rebuilt while another run held the set";
  other.Release();
  EXPECT_EQ(repair.Wait(), 0) << repair.Out();
  EXPECT_NE(repair.Out().find("Repaired report.doc.@2 from recovery data"), std::string::npos) << repair.Out();
  EXPECT_TRUE(ReadFile(P("out/report.doc.@2")) == data.substr(2000, 1000));
  EXPECT_FALSE(fs::exists(P("out/report.doc.@lock")));
}

TEST_F(Concurrent, ARunInAnotherPidNamespaceLeavesALiveRunsTemporaries) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root (unshare -p)";
  if (std::system("unshare -p -f true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -p -f is refused here";
  fs::create_directories(P("out"));
  const std::string big = Pattern(24 << 20, 3);
  WriteFile(P("big.bin"), big);
  WriteFile(P("small.bin"), Pattern(5000, 4));
  Child first(tmp.Path(), "first", Varo({P("big.bin"), P("out"), "64", "k"}));
  // One that a stream has just made but not yet locked may go: that stream then makes
  // another. Every locked one must stay. A stop between a stream's create and its lock
  // holds none yet: the run goes on to the next stop.
  std::vector<std::string> held;
  for (int stop = 0; stop < 50 && held.empty(); ++stop) {
    if (stop > 0) ::kill(first.pid, SIGCONT);
    StopMidway(first, P("out"));
    const std::set<uint64_t> locked = LockedInodes();
    for (const std::string& name : Temporaries(P("out")))
      if (locked.count(fs::status(P("out/" + name)).type() == fs::file_type::regular ? InodeOf(P("out/" + name)) : 0))
        held.push_back(name);
  }
  ASSERT_FALSE(held.empty()) << "no locked temporary to keep in 50 stops";
  // Its process id means nothing there: it sees only itself.
  Child other(tmp.Path(), "other", {"unshare", "-p", "-f", "--kill-child", program, P("small.bin"), P("out"), "1", "k"});
  const int otherStatus = other.Wait();
  std::vector<std::string> after;
  for (const std::string& name : held)
    if (fs::exists(P("out/" + name))) after.push_back(name);
  ::kill(first.pid, SIGCONT);
  EXPECT_EQ(otherStatus, 0) << ReadFile(other.err);
  EXPECT_EQ(after, held) << "the other run removed a live run's temporaries";
  EXPECT_EQ(first.Wait(), 0) << ReadFile(first.err);
  fs::create_directories(P("whole"));
  Child join(tmp.Path(), "join", Varo({P("out/big.bin.@0"), P("whole")}));
  EXPECT_EQ(join.Wait(), 0) << join.Out();
  EXPECT_TRUE(ReadFile(P("whole/big.bin")) == big);
  // What a killed run leaves goes with the next run into the folder.
  Child killed(tmp.Path(), "killed", Varo({P("big.bin"), P("whole"), "64", "k"}));
  StopMidway(killed, P("whole"));
  ::kill(killed.pid, SIGKILL);
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
  ASSERT_FALSE(Temporaries(P("whole")).empty());
  Child next(tmp.Path(), "next", {"unshare", "-p", "-f", "--kill-child", program, P("small.bin"), P("whole"), "1", "k"});
  EXPECT_EQ(next.Wait(), 0) << ReadFile(next.err);
  EXPECT_EQ(Temporaries(P("whole")), std::vector<std::string>{});
}

// Explorer starts one process per selected file: a start on a set that another start
// already joins ends at once and touches nothing, and the first joins it once. A start
// killed midway keeps nothing from the next.
TEST_F(Concurrent, MenuStartsOnOneSetLeaveItToTheFirst) {
  fs::create_directories(P("set"));
  const std::string data = Pattern(24 << 20, 3);
  const size_t part = 64 << 10;
  for (size_t i = 0; i * part < data.size(); ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "%zx", i);
    WriteFile(P("set/r.bin.@") + index, data.substr(i * part, part));
  }
  Child first(tmp.Path(), "first", Varo({"--in-window", "--", P("set/r.bin.@0"), P("set/r.bin.@5")}));
  StopMidway(first, P("set"));
  const std::vector<std::string> held = Temporaries(P("set"));
  Child second(tmp.Path(), "second", Varo({"--in-window", "--", P("set/r.bin.@7")}));
  EXPECT_EQ(second.Wait(60), 0) << ReadFile(second.err);
  EXPECT_EQ(second.Out(), "");
  EXPECT_EQ(Temporaries(P("set")), held);
  // A check of the set is another matter: it runs.
  Child check(tmp.Path(), "check", Varo({"--verify", P("set/r.bin.@3")}));
  EXPECT_EQ(check.Wait(60), 2) << check.Out();
  ::kill(first.pid, SIGCONT);
  ASSERT_EQ(first.Wait(), 0) << first.Out() << ReadFile(first.err);
  const std::string out = first.Out();
  EXPECT_EQ(out.find("Operation complete"), out.rfind("Operation complete")) << out;
  EXPECT_NE(out.find("Operation complete"), std::string::npos) << out;
  EXPECT_TRUE(ReadFile(P("set/r.bin")) == data);
  fs::remove(P("set/r.bin"));

  Child killed(tmp.Path(), "killed", Varo({"--in-window", "--", P("set/r.bin.@2")}));
  StopMidway(killed, P("set"));
  ::kill(killed.pid, SIGKILL);
  killed.Wait();
  Child next(tmp.Path(), "next", Varo({"--in-window", "--", P("set/r.bin.@1")}));
  EXPECT_EQ(next.Wait(), 0) << next.Out() << ReadFile(next.err);
  EXPECT_NE(next.Out().find("Operation complete"), std::string::npos) << next.Out();
  EXPECT_TRUE(ReadFile(P("set/r.bin")) == data);
}

}  // namespace
}  // namespace varo::test
