// The platform services over Win32, run under Wine: real files in a temporary folder whose
// name has Cyrillic letters and a blank.
#include <windows.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/archive.h"
#include "platform/copy.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/fs_info.h"
#include "platform/path.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "platform/system.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo::platform {
namespace {

using test::Pattern;
using test::ReadFile;
using test::WriteFile;

constexpr uint64_t kGiB = 1ull << 30;

class Win32FileTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSys(); }
  test::TempDir dir;
};

TEST_F(Win32FileTest, RoundTripUnderCyrillicNamesWithBlanks) {
  // "отчёт за май.bin"
  const std::string name = "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xd0\xb7\xd0\xb0 \xd0\xbc\xd0\xb0\xd0\xb9.bin";
  const std::string path = dir / name;
  const std::string data = Pattern(3 * kCopyBufferSize + 7);
  File out;
  ASSERT_TRUE(out.Open(path, File::modeCreate | File::modeWrite | File::typeBinary)) << out.Error();
  ASSERT_TRUE(out.Write(data.data(), data.size()));
  ASSERT_TRUE(out.Close());
  // The name on disk is the same text, not its bytes read in some code page.
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{name});
  EXPECT_EQ(ReadFile(path), data);

  File in;
  ASSERT_TRUE(in.Open(path, File::modeRead)) << in.Error();
  uint64_t length = 0;
  ASSERT_TRUE(in.GetLength(length));
  EXPECT_EQ(length, data.size());
  std::string back;
  std::vector<char> buffer(1000003);
  for (int64_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) back.append(buffer.data(), static_cast<size_t>(n));
  EXPECT_EQ(back, data);
  EXPECT_EQ(in.Read(buffer.data(), buffer.size()), 0) << "the end stays the end";

  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.Folder(), names));
  EXPECT_EQ(names, std::vector<std::string>{name});

  // Lines keep their text; CR LF written elsewhere reads as a line end.
  const std::string list = dir / "\xd1\x81\xd0\xbf\xd0\xb8\xd1\x81\xd0\xbe\xd0\xba.mru";
  File store;
  ASSERT_TRUE(store.Open(list, File::modeCreate | File::modeWrite));
  {
    TextWriter writer(store);
    EXPECT_TRUE(writer.WriteString(dir.Folder() + "\n"));
    EXPECT_TRUE(writer.WriteString("D:\\\r\n"));
  }
  ASSERT_TRUE(store.Close());
  File load;
  ASSERT_TRUE(load.Open(list, File::modeRead));
  TextReader reader(load);
  std::string line;
  ASSERT_TRUE(reader.ReadString(line));
  EXPECT_EQ(line, dir.Folder());
  ASSERT_TRUE(reader.ReadString(line));
  EXPECT_EQ(line, "D:\\");
  EXPECT_FALSE(reader.ReadString(line));
}

TEST_F(Win32FileTest, FailuresAreFalseWithTheReasonAndLeaveFilesAlone) {
  const std::string existing = dir / "existing file";
  const std::string readOnly = dir / "\xd1\x87\xd1\x82\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5 only";  // "чтение only"
  const std::string held = dir / "held open";
  const std::string folder = dir / "folder";
  WriteFile(existing, "existing");
  WriteFile(readOnly, "read-only");
  test::SetReadOnly(readOnly, true);
  WriteFile(held, "held");
  ASSERT_TRUE(CreateDirectoryW(test::Wide(folder).c_str(), nullptr));
  File holder;
  ASSERT_TRUE(holder.Open(held, File::modeRead));

  struct Case {
    const char* what;
    std::string path;
    unsigned mode;
    int error;
  };
  const Case cases[] = {
      {"missing file", dir / "missing", File::modeRead, ENOENT},
      {"missing folder", dir / "missing\\x", File::modeCreate | File::modeWrite, ENOENT},
      {"new file that exists", existing, File::modeCreateNew | File::modeWrite, EEXIST},
      {"read-only for reading and writing", readOnly, File::modeReadWrite | File::typeBinary, EACCES},
      {"read-only cut to length 0", readOnly, File::modeCreate | File::modeWrite, EACCES},
      // No share mode: an open file cannot be opened again, for reading neither.
      {"open file for reading and writing", held, File::modeReadWrite, EACCES},
      {"open file for reading", held, File::modeRead, EACCES},
      {"folder", folder, File::modeRead, EISDIR},
      {"name that is not UTF-8", dir / "bad\xff", File::modeCreate | File::modeWrite, EILSEQ},
      // A device is no file to read a list or a fragment from.
      {"device, for a regular file only", "NUL", File::modeRead | File::modeRegularOnly, kNotRegularFile},
      {"folder, for a regular file only", folder, File::modeRead | File::modeRegularOnly, EISDIR},
  };
  for (const Case& c : cases) {
    File f;
    EXPECT_FALSE(f.Open(c.path, c.mode)) << c.what;
    EXPECT_EQ(f.Error(), c.error) << c.what;
    EXPECT_FALSE(f.IsOpen()) << c.what;
  }
  EXPECT_EQ(ReadFile(existing), "existing");
  EXPECT_EQ(ReadFile(readOnly), "read-only");
  EXPECT_TRUE(test::IsReadOnly(readOnly));
  holder.Close();
  EXPECT_EQ(ReadFile(held), "held");

  int error = 0;
  EXPECT_FALSE(File::Remove(dir / "missing", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(File::Remove(readOnly, &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(File::Remove(folder, &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_TRUE(File::Remove(existing, &error));
  EXPECT_EQ(test::List(dir.Path()), (std::vector<std::string>{"folder", "held open", test::LastName(readOnly)}));
}

TEST_F(Win32FileTest, RenameIntoPlace) {
  const std::string from = dir / "new.tmp";
  const std::string to = dir / "\xd1\x86\xd0\xb5\xd0\xbb\xd1\x8c.bin";  // "цель.bin"
  WriteFile(from, "new");
  WriteFile(to, "old");
  ASSERT_EQ(Sys().rename(from.c_str(), to.c_str()), 0) << errno;
  EXPECT_FALSE(test::Exists(from));
  EXPECT_EQ(ReadFile(to), "new");

  // Windows refuses to replace a read-only file (Wine would replace it): the same answer on both.
  WriteFile(from, "newer");
  test::SetReadOnly(to, true);
  EXPECT_EQ(Sys().rename(from.c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile(to), "new");
  EXPECT_EQ(ReadFile(from), "newer");

  const std::string folder = dir / "folder";
  ASSERT_TRUE(CreateDirectoryW(test::Wide(folder).c_str(), nullptr));
  EXPECT_EQ(Sys().rename(from.c_str(), folder.c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(Sys().rename(from.c_str(), (dir / "missing\\x").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadFile(from), "newer");
}

TEST_F(Win32FileTest, PathsLongerThanMaxPath) {
  std::string folderName, fileName;
  // Each part within the 255 bytes that a Linux file system under Wine allows.
  for (int i = 0; i < 120; ++i) folderName += "\xd0\xb4";  // "д"
  for (int i = 0; i < 120; ++i) fileName += "\xd1\x84";    // "ф"
  fileName += ".bin";
  const std::string folder = dir / folderName;
  ASSERT_TRUE(CreateDirectoryW(test::Wide(folder).c_str(), nullptr));
  const std::string path = folder + "\\" + fileName;
  ASSERT_GT(test::Wide(path).size(), static_cast<size_t>(MAX_PATH) + 4);
  // Spelled with a forward slash and a detour through "..", as a user may type it.
  const std::string typed = folder + "/sub\\..\\" + fileName;
  File f;
  ASSERT_TRUE(f.Open(typed, File::modeCreateNew | File::modeWrite)) << f.Error();
  ASSERT_TRUE(f.Write("long", 4));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(ReadFile(path), "long");
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(folder + "\\", names));
  EXPECT_EQ(names, std::vector<std::string>{fileName});
  Stat st{};
  ASSERT_EQ(Sys().stat(typed.c_str(), &st), 0) << errno;
  EXPECT_EQ(st.st_size, 4);
  const std::string renamed = path + ".@0";
  ASSERT_EQ(Sys().rename(typed.c_str(), renamed.c_str()), 0) << errno;
  EXPECT_EQ(ReadFile(renamed), "long");
  EXPECT_TRUE(File::Remove(renamed));
  EXPECT_FALSE(test::Exists(renamed));
}

TEST_F(Win32FileTest, OneFileUnderTwoSpellings) {
  // Names differ only in case: the same file, which a join must not take for its own output.
  const std::string lower = dir / "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.bin";  // "данные.bin"
  const std::string upper = dir / "\xd0\x94\xd0\x90\xd0\x9d\xd0\x9d\xd0\xab\xd0\x95.BIN";  // "ДАННЫЕ.BIN"
  const std::string other = dir / "other.bin";
  WriteFile(lower, "x");
  WriteFile(other, "x");
  Stat a{}, b{}, c{};
  ASSERT_EQ(Sys().stat(lower.c_str(), &a), 0);
  ASSERT_EQ(Sys().stat(upper.c_str(), &b), 0);
  ASSERT_EQ(Sys().stat(other.c_str(), &c), 0);
  EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
  EXPECT_FALSE(a.st_dev == c.st_dev && a.st_ino == c.st_ino);
  EXPECT_TRUE(S_ISREG(a.st_mode));
  EXPECT_EQ(a.st_size, 1);
  EXPECT_EQ(Sys().access(lower.c_str(), W_OK), 0);
  test::SetReadOnly(lower, true);
  ASSERT_EQ(Sys().stat(upper.c_str(), &b), 0);
  EXPECT_EQ(b.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u) << "read-only shows as no write permission";
  EXPECT_EQ(Sys().access(upper.c_str(), W_OK), -1);
  EXPECT_EQ(errno, EACCES);
  // A held-open file is still measured: stat asks for attributes only.
  File holder;
  ASSERT_TRUE(holder.Open(other, File::modeRead));
  EXPECT_EQ(Sys().stat(other.c_str(), &c), 0);
}

TEST_F(Win32FileTest, PermissionsAreTheReadOnlyAttribute) {
  const std::string path = dir / "copy of source";
  File f;
  ASSERT_TRUE(f.Open(path, File::modeCreate | File::modeWrite));
  ASSERT_TRUE(f.Write("abc", 3));
  ASSERT_TRUE(f.SetPermissions(0444));
  unsigned permissions = 0;
  ASSERT_TRUE(f.GetPermissions(permissions));
  EXPECT_EQ(permissions & 0222, 0u);
  ASSERT_TRUE(f.Write("def", 3)) << "the open handle still writes";
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(test::IsReadOnly(path));
  EXPECT_EQ(ReadFile(path), "abcdef");
  ASSERT_TRUE(f.Open(dir / "writable", File::modeCreate | File::modeWrite));
  ASSERT_TRUE(f.SetPermissions(0644)) << f.Error();
  ASSERT_TRUE(f.GetPermissions(permissions));
  EXPECT_EQ(permissions & 0200, 0200u);
  f.Close();
  EXPECT_FALSE(test::IsReadOnly(dir / "writable"));

  // Created read-only at once, still written through the handle that created it.
  const std::string created = dir / "created read-only";
  ASSERT_TRUE(f.Open(created, File::modeCreateNew | File::modeWrite, 0444)) << f.Error();
  ASSERT_TRUE(f.Write("xyz", 3));
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(test::IsReadOnly(created));
  EXPECT_EQ(ReadFile(created), "xyz");
}

TEST(Win32SystemTest, ProcessCheck) {
  EXPECT_TRUE(ProcessRunning(CurrentProcessId()));
  EXPECT_FALSE(ProcessRunning(0));
  EXPECT_FALSE(ProcessRunning(-4));
  // Process ids are multiples of 4: this one never runs.
  EXPECT_FALSE(ProcessRunning(0x7FFFFFF3));
  // One that has ended.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  wchar_t command[] = L"cmd.exe /c exit 0";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0) << "the child did not end within a minute";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(ProcessRunning(child.dwProcessId));
}

TEST(Win32SystemTest, ProgramPathMemoryAndSeparator) {
  const std::string self = ProgramPath();
  ASSERT_GT(self.size(), 4u);
  EXPECT_EQ(self.substr(self.size() - 4), ".exe");
  EXPECT_TRUE(test::Exists(self));
  EXPECT_EQ(FolderOfPath(self).back(), '\\');
  EXPECT_EQ(FolderOfPath(self) + LastComponent(self), self);
  EXPECT_GT(AvailablePhysicalMemory(), 0u);
  // Marked large-address-aware: more than 2 GiB of address space (4 GiB under WoW64 and Wine).
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalVirtual, 2ull << 30);
  void* p = Sys().alloc(kCopyBufferSize);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  Sys().free(p);
}

// Folders kept beyond the process name the same folder from anywhere, by the system's rule.
TEST(Win32SystemTest, AbsolutePathNamesTheSameFolderFromAnywhere) {
  test::TempDir dir;
  wchar_t before[MAX_PATH + 1];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(test::Wide(dir.Path()).c_str()));
  const std::string here = CurrentFolder();
  const struct {
    std::string given, whole;
  } cases[] = {
      {"C:\\given\\as is\\", "C:\\given\\as is\\"},
      {"d:/given", "d:/given"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"", here},
      {".", here},
      {"части", here + "\\части"},
      {"a/./b\\..\\c", here + "\\a\\c"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.given), c.whole) << c.given;
  SetCurrentDirectoryW(before);
}

// Where the program keeps its history: beside it when a file can be made there, else in
// the user's local application data.
TEST(Win32SystemTest, ProgramFolderAndStateFolder) {
  test::TempDir dir;
  EXPECT_TRUE(ProgramFolderTakesFiles(dir.Folder()));
  EXPECT_TRUE(test::List(dir.Path()).empty()) << "the probe stays";
  EXPECT_FALSE(ProgramFolderTakesFiles(dir / "missing\\"));

  wchar_t saved[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", test::Wide(dir / "данные").c_str()));
  EXPECT_EQ(StateFolder(), dir / "данные\\Varo\\");
  // Without the variable, the system's own folder for it.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  const std::string fallback = StateFolder();
  SetEnvironmentVariableW(L"LOCALAPPDATA", n > 0 && n < MAX_PATH ? saved : nullptr);
  ASSERT_GT(fallback.size(), 9u);
  EXPECT_EQ(fallback.substr(fallback.size() - 6), "\\Varo\\");
  EXPECT_EQ(fallback[1], ':') << fallback;
}

}  // namespace
}  // namespace varo::platform

namespace varo::platform {
namespace {

// The volume as a test describes it.
StatFs g_volume{};
int FakeVolume(const char*, StatFs* st) {
  *st = g_volume;
  return 0;
}
int NoVolume(const char*, StatFs*) {
  errno = ENOENT;
  return -1;
}

TEST(Win32VolumeTest, FactsOfTheFileSystemUnderAFolder) {
  struct Case {
    const char* type;
    bool remote;
    bool compressed;
    uint64_t maxFileSize;
    const char* label;
    bool freeKnown;
  };
  const Case cases[] = {
      {"FAT32", false, false, 0xFFFFFFFFull, "FAT32", true}, {"FAT", false, false, 0xFFFFFFFFull, "FAT", true},
      {"NTFS", false, false, UINT64_MAX, "", true},          {"exFAT", false, false, UINT64_MAX, "", true},
      // Blocks shared or deduplicated, compressed data, or a server's figure: free space is
      // not vouched for.
      {"ReFS", false, false, UINT64_MAX, "", false},         {"NTFS", false, true, UINT64_MAX, "", false},
      {"NTFS", true, false, UINT64_MAX, "", false},          {"UDF", false, false, UINT64_MAX, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.remote ? " remote" : "") + (c.compressed ? " compressed" : ""));
    g_volume = StatFs{};
    std::strcpy(g_volume.type, c.type);
    g_volume.remote = c.remote;
    g_volume.compressed = c.compressed;
    g_volume.freeBytes = 3 * kGiB;
    g_volume.totalBytes = 16 * kGiB;
    g_volume.clusterSize = 32768;
    Sys().statfs = FakeVolume;
    const FsInfo info = GetFsInfo("E:\\");
    ResetSys();
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.maxFileSize, c.maxFileSize);
    EXPECT_EQ(info.blockSize, 32768u);
    EXPECT_EQ(info.freeKnown, c.freeKnown);
    EXPECT_EQ(info.freeBytes, c.freeKnown ? 3 * kGiB : 0);
  }
  // Nothing to be found out: nothing is refused on it.
  Sys().statfs = NoVolume;
  const FsInfo none = GetFsInfo("E:\\");
  ResetSys();
  EXPECT_EQ(none.maxFileSize, UINT64_MAX);
  EXPECT_FALSE(none.freeKnown);
  EXPECT_EQ(none.blockSize, 0u);

  // The real volume under a temporary folder with a Cyrillic name, and under the current folder.
  test::TempDir dir;
  const std::string folder = dir / "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 1\\";  // "папка 1"
  ASSERT_TRUE(CreateDirectoryW(test::Wide(folder).c_str(), nullptr));
  const FsInfo real = GetFsInfo(folder);
  EXPECT_FALSE(real.type.empty());
  EXPECT_GT(real.blockSize, 0u);
  EXPECT_TRUE(real.freeKnown) << real.type;
  EXPECT_GT(real.freeBytes, 0u);
  EXPECT_EQ(GetFsInfo(folder).type, GetFsInfo("").type);
  const FsInfo missing = GetFsInfo(dir / "missing\\");
  EXPECT_FALSE(missing.freeKnown);
  EXPECT_EQ(missing.maxFileSize, UINT64_MAX);
}

TEST(Win32ShareTest, NothingIsSharedSoEverythingIsCopied) {
  test::TempDir dir;
  const std::string data = Pattern(2 * kCopyBufferSize + 4097, 3);
  WriteFile(dir / "in", data);
  EXPECT_FALSE(CanShareInto(dir / "in", dir.Folder(), 4096));
  EXPECT_EQ(test::List(dir.Path()), std::vector<std::string>{"in"}) << "the probe leaves nothing behind";
  File in, out;
  ASSERT_TRUE(in.Open(dir / "in", File::modeRead));
  ASSERT_TRUE(out.Open(dir / "out", File::modeCreate | File::modeWrite));
  int error = 0;
  EXPECT_EQ(ShareRange(in.Handle(), 0, out.Handle(), 0, 8192, &error), ShareStatus::NotSupported);
  EXPECT_EQ(error, EOPNOTSUPP);
  // Asked to share all of it, the copy moves and hashes every byte itself.
  CopyContext context(nullptr, nullptr);
  Sha256 copied, direct;
  const CopyResult result =
      ShareOrCopyRange(in.Handle(), 0, out.Handle(), 0, data.size(), data.size(), context, &copied);
  ASSERT_EQ(result.status, CopyStatus::Ok) << result.error;
  EXPECT_EQ(result.bytes, data.size());
  out.Close();
  EXPECT_EQ(ReadFile(dir / "out"), data);
  direct.Update(data.data(), data.size());
  EXPECT_EQ(copied.Finish(), direct.Finish());
}

}  // namespace
}  // namespace varo::platform
