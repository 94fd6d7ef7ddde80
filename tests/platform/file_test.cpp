#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/archive.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "tests/common/test_util.h"

namespace varo::platform {
namespace {

using test::TempDir;

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSys(); }
  TempDir dir;
};

// The one place that splits a path: every caller names folders the same way.
TEST(PathTest, FolderAndFileNameOfAPath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* named;  // the folder as the user names it
    const char* file;
  };
  const Case cases[] = {
      {"/data/report.doc", "/data/", "/data", "report.doc"},
      {"/report.doc", "/", "/", "report.doc"},
      {"report.doc", "", "", "report.doc"},
      {"photos.@2023/notes", "photos.@2023/", "photos.@2023", "notes"},
      {"/data/", "/data/", "/data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(WithoutTrailingSeparator(FolderOf(c.path)), c.named);
    EXPECT_EQ(WithTrailingSeparator(c.named), c.folder);
    EXPECT_EQ(FileNameOf(c.path), c.file);
  }
}

TEST_F(FileTest, OpenModes) {
  const std::string path = dir / "a";
  File f;
  EXPECT_FALSE(f.Open(path, File::modeRead | File::typeBinary)) << "missing file";
  EXPECT_EQ(f.Error(), ENOENT);

  ASSERT_TRUE(f.Open(path, File::modeCreate | File::modeWrite));
  ASSERT_TRUE(f.Write("hello", 5));
  ASSERT_TRUE(f.Close());

  EXPECT_FALSE(f.Open(path, File::modeCreateNew | File::modeWrite)) << "exclusive create of an existing file";
  EXPECT_EQ(test::ReadFile(path), "hello") << "a failed exclusive create must not cut the file";

  ASSERT_TRUE(f.Open(path, File::modeRead));
  uint64_t length = 0;
  ASSERT_TRUE(f.GetLength(length));
  EXPECT_EQ(length, 5u);
  char buf[8];
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(f.Read(buf, 8), 2);
  EXPECT_EQ(f.Read(buf, 8), 0);
  f.Close();

  ASSERT_TRUE(f.Open(path, File::modeCreate | File::modeWrite | File::typeBinary));
  f.Close();
  EXPECT_EQ(test::ReadFile(path), "") << "modeCreate cuts an existing file";

  EXPECT_FALSE(f.Open(dir.Path(), File::modeRead)) << "a directory is not a file";
  EXPECT_EQ(f.Error(), EISDIR);

  EXPECT_TRUE(File::Remove(path));
  int error = 0;
  EXPECT_FALSE(File::Remove(path, &error));
  EXPECT_EQ(error, ENOENT);
}

// Interrupted calls are retried in the OS-call table itself (SysTest below).
std::atomic<int> g_writeCalls{0};
ssize_t ShortWrite(int fd, const void* buf, size_t count) {
  ++g_writeCalls;
  return RealSys().write(fd, buf, count > 3 ? 3 : count);
}

TEST_F(FileTest, WriteResumesShortWrites) {
  Sys().write = ShortWrite;
  const std::string data = test::Pattern(1000);
  File f;
  ASSERT_TRUE(f.Open(dir / "w", File::modeCreate | File::modeWrite));
  ASSERT_TRUE(f.Write(data.data(), data.size()));
  f.Close();
  EXPECT_EQ(test::ReadFile(dir / "w"), data);
  EXPECT_GT(g_writeCalls.load(), 300);
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileTest, WriteReportsTheError) {
  Sys().write = FailingWrite;
  File f;
  ASSERT_TRUE(f.Open(dir / "w", File::modeCreate | File::modeWrite));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(f.Error(), ENOSPC);
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
}

TEST_F(FileTest, TextLines) {
  struct Case {
    const char* content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"last without end", {"last without end"}},
      {"\n\nx", {"", "", "x"}},
      {"a\r\nb", {"a", "b"}},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "t", c.content);
    File f;
    ASSERT_TRUE(f.Open(dir / "t", File::modeRead));
    TextReader reader(f);
    std::vector<std::string> got;
    std::string line;
    while (reader.ReadString(line)) got.push_back(line);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(got, c.lines) << "content: " << c.content;
  }
}

TEST_F(FileTest, TextLinesLongerThanTheBuffer) {
  const std::string longLine(10000, 'x');
  {
    File f;
    ASSERT_TRUE(f.Open(dir / "t", File::modeCreate | File::modeWrite));
    TextWriter writer(f);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.WriteString(longLine + "\n"));
    ASSERT_TRUE(writer.WriteString("end\n"));
    ASSERT_TRUE(writer.Flush());
  }
  EXPECT_EQ(test::ReadFile(dir / "t").size(), 3 * 10001u + 4u);
  File f;
  ASSERT_TRUE(f.Open(dir / "t", File::modeRead));
  TextReader reader(f);
  std::string line;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.ReadString(line));
    EXPECT_EQ(line, longLine);
  }
  ASSERT_TRUE(reader.ReadString(line));
  EXPECT_EQ(line, "end");
  EXPECT_FALSE(reader.ReadString(line));
}

TEST_F(FileTest, TextWriterReportsAFailedWrite) {
  Sys().write = FailingWrite;
  File f;
  ASSERT_TRUE(f.Open(dir / "t", File::modeCreate | File::modeWrite));
  TextWriter writer(f);
  writer.WriteString("a\n");
  EXPECT_FALSE(writer.Flush());
}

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
