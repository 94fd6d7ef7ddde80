// What only Windows has: sources that another program holds open, names compared
// without regard to case, volumes described by their file system's name, names counted
// in UTF-16 units, and a split killed by TerminateProcess. On real files whose names have
// Cyrillic letters and blanks, run under Wine.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/member_set.h"
#include "engine/plan.h"
#include "engine/verify.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "platform/win32/text.h"
#include "tests/engine/engine_fixture.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo {
namespace {

using test::EngineTest;

constexpr auto kDeadline = std::chrono::seconds(60);

// "фильм о лете.mkv"
const std::string kName = "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd0\xbc \xd0\xbe \xd0\xbb\xd0\xb5\xd1\x82\xd0\xb5.mkv";

class WindowsTest : public EngineTest {};

TEST_F(WindowsTest, ASourceThatAnotherProgramHoldsOpenIsNoSource) {
  const std::string data = Pattern(5000);
  WriteFile(dir / kName, data);
  {
    // A source that another program holds open: no share mode, so it cannot be read.
    test::TempDir out;
    platform::File holder;
    ASSERT_TRUE(holder.Open(dir / kName, platform::File::modeRead));
    EXPECT_EQ(Spill(dir / kName, out.Folder(), 1000), SPILL_NO_SOURCE);
    EXPECT_TRUE(List(out.Path()).empty());
  }
  EXPECT_EQ(ReadFile(dir / kName), data);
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
  test::HookLog hooks;
  test::g_log = &hooks;
  COperation op;
  op.m_pfnOnStarted = test::RecordStarted;
  op.m_pfnOnComplete = test::RecordComplete;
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

TEST_F(WindowsTest, KilledSplitLeavesOnlyCompleteFragments) {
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
  // The child runs its one test whole, whatever share of the tests this process runs.
  wchar_t shards[16] = L"", shard[16] = L"";
  const bool sharded = GetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", shards, 16) > 0 &&
                       GetEnvironmentVariableW(L"GTEST_SHARD_INDEX", shard, 16) > 0;
  SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
  SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(L"VARO_KILL_SOURCE", nullptr);
  SetEnvironmentVariableW(L"VARO_KILL_FOLDER", nullptr);
  SetEnvironmentVariableW(L"VARO_KILL_EVENT", nullptr);
  if (sharded) {
    SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", shards);
    SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", shard);
  }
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
    // The set's lock and the run's journal, as a killed run leaves them.
    if (name == kName + ".@lock" || name == kName + ".@journal") continue;
    // Fragment 0, whole, waits under its pending name for the resume.
    const uint64_t index = name == kName + ".@pending" ? 0 : std::stoull(name.substr(kName.size() + 2), nullptr, 16);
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

// Sets cut by other tools: names as the file system compares them (without regard to
// case), CRC-32 and the other digests through the system's own services.
TEST_F(WindowsTest, ForeignSetsAreFoundWhateverTheCaseAndCheckedByTheSystemsDigests) {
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
  const int verified = VerifySet(parts / "fox.txt.003", 2, test::Collect(lines));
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

// Recovery files and fragments named in another case are the set's, as the folder
// compares names: the join finds the recovery data, a new split replaces all of it, and
// the gap search sees a fragment beyond a missing one.
TEST_F(WindowsTest, RecoveryFilesAndFragmentsInAnotherCaseAreTheSets) {
  test::TempDir src, parts, out;
  const std::string data = test::Pattern(5000);
  WriteFile(src / "r.doc", data);
  op->SetRecovery(2);
  ASSERT_EQ(Spill(src / "r.doc", parts.Folder(), 1000), 0) << op->FailureText();
  std::vector<std::string> older;
  for (const std::string& name : List(parts.Path())) {
    if (name.find(".par2") == std::string::npos) continue;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Through another name: a rename that only changes the case may keep the old one.
    test::Rename(parts / name, parts / "renamed");
    test::Rename(parts / "renamed", parts / upper);
    older.push_back(upper);
  }
  ASSERT_GE(older.size(), 2u);
  const std::vector<std::string> renamed = List(parts.Path());
  for (const std::string& name : older) ASSERT_EQ(std::count(renamed.begin(), renamed.end(), name), 1) << name;
  ASSERT_TRUE(platform::File::Remove(parts / "r.doc.@2"));
  ASSERT_EQ(Build(parts / "r.doc.@0", out.Folder()), 0) << op->FailureText();
  EXPECT_EQ(op->Note().rfind("Repaired r.doc.@2 from recovery data", 0), 0u) << op->Note();
  EXPECT_EQ(ReadFile(out / "r.doc"), data);

  // A new split of other lengths over it leaves none of the older recovery files.
  WriteFile(src / "r.doc", data.substr(0, 3000));
  ASSERT_EQ(Spill(src / "r.doc", parts.Folder(), 1000), 0) << op->FailureText();
  const std::vector<std::string> left = List(parts.Path());
  for (const std::string& name : older) EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << name;

  // Without a list, a gap before a fragment named in capitals is a gap.
  op->SetRecovery(0);
  op->SetChecksums(false);
  test::TempDir plain;
  ASSERT_EQ(Spill(src / "r.doc", plain.Folder(), 1000), 0) << op->FailureText();
  test::Rename(plain / "r.doc.@2", plain / "renamed");
  test::Rename(plain / "renamed", plain / "R.DOC.@2");
  ASSERT_TRUE(platform::File::Remove(plain / "r.doc.@1"));
  ASSERT_TRUE(platform::File::Remove(out / "r.doc"));
  EXPECT_EQ(Build(plain / "r.doc.@0", out.Folder()), BUILD_GAP);
  EXPECT_EQ(op->FailureText(), "Operation failed: fragment r.doc.@1 is missing, but r.doc.@2 exists");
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

TEST_F(WindowsTest, AFat32StickRefusesWhatItCannotHoldBeforeAnythingIsWritten) {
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

TEST_F(WindowsTest, FreeSpaceIsCheckedWhereTheVolumeVouchesForIt) {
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

// The volume's longest name is counted in UTF-16 units, not in the bytes of UTF-8.
TEST_F(WindowsTest, NamesAreMeasuredAsTheVolumeCountsThem) {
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

}  // namespace
}  // namespace varo
