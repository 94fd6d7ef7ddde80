// Files, paths and text lines through the platform interface, on either platform.
#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/archive.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/temp_file.h"
#include "tests/common/files.h"
#include "tests/platform/platform_cases.h"

namespace varo::platform {
namespace {

using test::TempDir;

// Tests replace entries of the table that Sys() returns, and that table outlives the test; without
// the reset in TearDown a faked write would still be in place for the next one.
class FileTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSys(); }
  TempDir dir;
};

// The one place that splits a path: every caller names folders the same way.
TEST(PathTest, FolderAndFileNameOfAPath) {
  // Built from the constant, so the shared rows hold whichever separator the platform uses.
  const std::string sep(1, kPathSeparator);
  std::vector<test::PathCase> cases = {
      {sep + "data" + sep + "report.doc", sep + "data" + sep, sep + "data", "report.doc"},
      {sep + "report.doc", sep, sep, "report.doc"},
      {"report.doc", "", "", "report.doc"},
      {"photos.@2023" + sep + "notes", "photos.@2023" + sep, "photos.@2023", "notes"},
      {sep + "data" + sep, sep + "data" + sep, sep + "data", ""},
  };
  // The spellings of this platform.
  cases.insert(cases.end(), test::kPlatformPathCases.begin(), test::kPlatformPathCases.end());
  // The checks go both ways, which settles the edges: for the root the separator is the folder
  // itself, so it is neither stripped nor doubled, and an empty folder stays empty instead of
  // turning into the root.
  for (const test::PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(WithoutTrailingSeparator(FolderOf(c.path)), c.named);
    EXPECT_EQ(WithTrailingSeparator(c.named), c.folder);
    EXPECT_EQ(FileNameOf(c.path), c.file);
  }
}

// A file kept for a resume outlives its writer under its own name, a sweep of abandoned
// temporaries leaves it, and the resume writes on and commits it.
TEST_F(FileTest, AKeptTemporaryOutlivesItsRunAndIsAdoptedAgain) {
  const std::string kept = dir / "s.@pending";
  {
    TempFile temp;
    ASSERT_EQ(temp.Create(dir.Folder(), Durability::Cached), 0);
    ASSERT_TRUE(temp.Stream().Write("first", 5));
    ASSERT_EQ(temp.Keep(kept), 0);
    EXPECT_EQ(temp.Path(), kept);
    // Leave is what lets the file survive the end of this block; the sweep below then runs with no
    // TempFile object holding it.
    temp.Leave();
  }
  RemoveStaleTemporaries(dir.Folder());
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{"s.@pending"});
  EXPECT_EQ(test::ReadFile(kept), "first");
  {
    TempFile temp;
    ASSERT_EQ(temp.Adopt(kept, Durability::Cached), 0);
    // The result 5 is the length of "first": it shows that adopting did not cut the file, and it
    // moves the position to the end so that " second" is appended.
    ASSERT_EQ(Sys().lseek(temp.Handle(), 0, SEEK_END), 5);
    ASSERT_TRUE(temp.Stream().Write(" second", 7));
    ASSERT_EQ(temp.Commit(dir / "s", 0644), 0);
  }
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{"s"});
  EXPECT_EQ(test::ReadFile(dir / "s"), "first second");
  // A kept one that is discarded goes like any other.
  TempFile temp;
  ASSERT_EQ(temp.Create(dir.Folder(), Durability::Cached), 0);
  ASSERT_EQ(temp.Keep(kept), 0);
  // Discard has to remove the file under the name given to Keep, not the one it was created with;
  // only "s" from the commit above may remain.
  EXPECT_EQ(temp.Discard(), 0);
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{"s"});
  EXPECT_NE(temp.Adopt(kept), 0) << "nothing to adopt";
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
  // Of the 5 bytes, 3 come first, then the 2 that are left although 8 are asked for, then 0, which
  // means the end of the file and not an error.
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(f.Read(buf, 8), 2);
  EXPECT_EQ(f.Read(buf, 8), 0);
  f.Close();

  ASSERT_TRUE(f.Open(path, File::modeCreate | File::modeWrite | File::typeBinary));
  f.Close();
  EXPECT_EQ(test::ReadFile(path), "") << "modeCreate cuts an existing file";

  // On POSIX systems open() accepts a directory for reading, so this refusal has to be made by the
  // platform code itself.
  EXPECT_FALSE(f.Open(dir.Path(), File::modeRead)) << "a directory is not a file";
  EXPECT_EQ(f.Error(), EISDIR);

  EXPECT_TRUE(File::Remove(path));
  int error = 0;
  EXPECT_FALSE(File::Remove(path, &error));
  EXPECT_EQ(error, ENOENT);
}

// Interrupted calls are retried in the OS-call table itself (SysTest below).
std::atomic<int> g_writeCalls{0};
// Takes at most 3 bytes a call. It goes on to RealSys(), since Sys().write is this very function
// during the test and would call itself without end.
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
  // 1000 bytes at 3 a call need at least 334 calls, 333 full ones and one for the last byte; a
  // count above 300 proves that the short write was really in use.
  EXPECT_GT(g_writeCalls.load(), 300);
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileTest, WriteReportsTheError) {
  // Only write is replaced, so the open below still succeeds and the error can come from nowhere
  // but the write.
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
  // A line feed ends a line and does not start another: "one\ntwo\n" gives two lines, not a third
  // empty one, while "\n\nx" gives two empty lines before "x".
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
    // The loop stops at the first false from ReadString; this check makes sure that it was the end
    // of the file and not a failed read.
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
  // Three lines of 10000 characters and a line feed each, then the 4 bytes of "end\n": 30007 in
  // all.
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
  // The result is left unchecked because the writer may merely hold these two bytes back; Flush is
  // the call that must not hide the failure.
  writer.WriteString("a\n");
  EXPECT_FALSE(writer.Flush());
}

}  // namespace
}  // namespace varo::platform
