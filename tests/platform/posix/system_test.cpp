// System services only POSIX systems have in this form: calls interrupted by signals,
// /proc, names that are no UTF-8, symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sys.h"
#include "platform/system.h"
#include "tests/common/files.h"

namespace varo::platform {
namespace {

using test::TempDir;

TEST(SysTest, ACallInterruptedByASignalIsRetried) {
  // A handler without SA_RESTART: the kernel ends a blocked read with EINTR.
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pthread_t reader = ::pthread_self();
  std::atomic<int> signals{0};
  std::thread feeder([&] {
    // Several signals while the read blocks, then the byte it waits for.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::pthread_kill(reader, SIGUSR1);
      ++signals;
    }
    [[maybe_unused]] ssize_t n = ::write(fds[1], "x", 1);
  });
  char byte = 0;
  const ssize_t n = RealSys().read(fds[0], &byte, 1);
  const int error = errno;
  feeder.join();
  EXPECT_EQ(n, 1) << "errno " << error;
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(signals.load(), 10);
  ::close(fds[0]);
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(SystemTest, ProgramPathAndMemory) {
  std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  struct stat a {}, b {};
  ASSERT_EQ(::stat(path.c_str(), &a), 0);
  ASSERT_EQ(::stat("/proc/self/exe", &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_GT(AvailablePhysicalMemory(), 0u);
}

TEST(SystemTest, ListFolderKeepsNamesThatAreNotUtf8) {
  TempDir dir;
  const std::string odd = "caf\xe9.bin";  // Latin-1, not valid UTF-8
  test::WriteFile(dir / odd, "x");
  test::WriteFile(dir / "b", "y");
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.Path(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", odd}));
  EXPECT_FALSE(ListFolder(dir / "missing", names));
}

// Folders kept beyond the process name the same folder from anywhere.
TEST(SystemTest, AbsolutePathNamesTheSameFolderFromAnywhere) {
  TempDir dir;
  const std::string odd = "caf\xe9";
  std::filesystem::create_directories(dir / (odd + "/sub"));
  std::filesystem::create_directory_symlink(dir / (odd + "/sub"), dir / "link");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const std::string here = CurrentFolder();
  const struct {
    std::string given, whole;
  } cases[] = {
      {"/given/as/is/", "/given/as/is/"},
      {"", here},
      {".", here},
      {"./", here},
      {odd, here + "/" + odd},
      {"./" + odd + "//sub/.", here + "/" + odd + "/sub"},
      {odd + "/sub/..", here + "/" + odd},
      {"link/..", here + "/" + odd},  // above where the link leads, not the folder that holds it
      {"no/such/..", here + "/no/such/.."},  // left to the file system, which has none
  };
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.given), c.whole) << c.given;
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace varo::platform
