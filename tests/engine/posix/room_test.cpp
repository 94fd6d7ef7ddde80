// What the destination cannot hold, found before anything is written, and joins that
// share extents, all through the OS-call seam.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/failure.h"
#include "engine/plan.h"
#include "platform/file.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/seams.h"

namespace varo {
namespace {


constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

TEST(RoomTextTest, FiguresAndLimitsAsTheUserReadsThem) {
  EXPECT_EQ(FailureMessage(PartTooLargeText("/media/usb/", 0xFFFFFFFFull, "FAT32")),
            "Operation failed: /media/usb holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB");
  EXPECT_EQ(FailureMessage(NoRoomText("/media/usb/", 812 * kMiB, kGiB + kGiB / 2, true)),
            "Operation failed: /media/usb has 812 MB free, the split needs 1.5 GB");
  EXPECT_EQ(NoRoomText("/media/usb", 812 * kMiB + 5, kGiB + kGiB / 2, false),
            "/media/usb has 812 MB free, the join needs 1.5 GB");
  EXPECT_EQ(OutputTooLargeText("/media/usb/", 0xFFFFFFFFull, "FAT32", "/data/disk.img", 5 * kGiB + 1),
            "/media/usb holds files up to 4 GiB - 1 byte (FAT32); disk.img would be 5.1 GB");
  // Free space rounded down, what is needed rounded up.
  EXPECT_EQ(NoRoomText("/", 3 * kMiB + kMiB / 2, 3 * kMiB + kMiB / 2 + 1, true), "/ has 3 MB free, the split needs 4 MB");
  EXPECT_EQ(NoRoomText("", 10, 20, true), ". has 10 bytes free, the split needs 20 bytes");
  struct Case {
    uint64_t bytes;
    bool up;
    const char* text;
  };
  const Case cases[] = {{0, false, "0 bytes"},          {1, true, "1 byte"},
                        {1023, true, "1023 bytes"},     {1024, false, "1 KB"},
                        {1025, true, "2 KB"},           {kMiB - 1, false, "1023 KB"},
                        {kMiB, true, "1 MB"},           {kGiB - 1, false, "1023 MB"},
                        {kGiB - 1, true, "1024 MB"},    {kGiB, false, "1.0 GB"},
                        {kGiB + 1, true, "1.1 GB"},     {5 * kGiB - 1, false, "4.9 GB"},
                        {1000 * kGiB, false, "1000.0 GB"}};
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes, c.up), c.text) << c.bytes;
}

// The destination's file system as the tests describe it.
int64_t g_magic = 0;
uint64_t g_blocks = 0;    // clusters for FAT
uint64_t g_freeBytes = 0;
int FakeStatfs(const char*, struct statfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_type = static_cast<decltype(st->f_type)>(g_magic);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = g_blocks;
  st->f_bfree = g_freeBytes / 4096;
  st->f_bavail = g_freeBytes / 4096;
  return 0;
}

// Shares by copying the bytes, and records what was asked for.
std::mutex g_cloneMutex;
std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> g_clones;  // in offset, out offset, length
int g_cloneErrorAfterProbe = 0;  // errno of every clone after the first (the probe); 0 none
int EmulatedClone(int in, off_t inOffset, int out, off_t outOffset, off_t length) {
  {
    std::lock_guard lock(g_cloneMutex);
    g_clones.emplace_back(inOffset, outOffset, length);
    if (g_cloneErrorAfterProbe && g_clones.size() > 1) {
      errno = g_cloneErrorAfterProbe;
      return -1;
    }
  }
  std::string data(static_cast<size_t>(length), '\0');
  if (platform::RealSys().pread(in, data.data(), data.size(), inOffset) != length) return -1;
  return platform::RealSys().pwrite(out, data.data(), data.size(), outOffset) == length ? 0 : -1;
}
int NoClone(int, off_t, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

class RoomTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::lock_guard lock(g_cloneMutex);
    g_clones.clear();
    g_cloneErrorAfterProbe = 0;
    platform::Sys().clone_range = NoClone;
  }
  void Describe(int64_t magic, uint64_t freeBytes, uint64_t blocks = 1000000) {
    g_magic = magic;
    g_freeBytes = freeBytes;
    g_blocks = blocks;
    platform::Sys().statfs = FakeStatfs;
  }
  // A file of `length` bytes that takes no space.
  void Sparse(const std::string& path, uint64_t length) {
    WriteFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
  }
  std::string out = dir / "out";
  std::string Out() const { return out + "/"; }
};

TEST_F(RoomTest, FatRefusesAPartOverItsLargestFileBeforeAnythingIsWritten) {
  Describe(MSDOS_SUPER_MAGIC, 64 * kGiB);
  Sparse(dir / "big.iso", 5 * kGiB);
  const std::string text =
      "Operation failed: " + out + " holds files up to 4 GiB - 1 byte (FAT32); choose parts of at most 4095 MB";
  const Refusal early = SpillRefusal(dir / "big.iso", Out(), 4 * kGiB);
  EXPECT_EQ(early.code, SPILL_PART_TOO_LARGE);
  EXPECT_EQ(early.text, text);
  EXPECT_EQ(StartRefusal(OP_SPILL, dir / "big.iso", Out(), 4 * kGiB).text, text);
  EXPECT_EQ(Spill(dir / "big.iso", Out(), 4 * kGiB), SPILL_PART_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), text);
  EXPECT_TRUE(List(out).empty());
  // One byte less fits (unlisted: hashing 5 GiB of holes would only take time here).
  EXPECT_FALSE(SpillRefusal(dir / "big.iso", Out(), 4 * kGiB - 1));
  op->SetChecksums(false);
  EXPECT_EQ(Spill(dir / "big.iso", Out(), 4 * kGiB - 1), 0) << op->FailureText();
  EXPECT_EQ(List(out), (std::vector<std::string>{"big.iso.@0", "big.iso.@1"}));
}

TEST_F(RoomTest, FatRefusesAJoinedFileOverItsLargestFile) {
  Describe(MSDOS_SUPER_MAGIC, 64 * kGiB);
  Sparse(Fragment(dir / "big.iso", 0), 3 * kGiB);
  Sparse(Fragment(dir / "big.iso", 1), kGiB + 1);
  const std::string text =
      "Operation failed: " + out + " holds files up to 4 GiB - 1 byte (FAT32); big.iso would be 4.1 GB";
  const Refusal early = BuildRefusal(Fragment(dir / "big.iso", 1), Out());
  EXPECT_EQ(early.code, BUILD_OUTPUT_TOO_LARGE);
  EXPECT_EQ(early.text, text);
  EXPECT_EQ(StartRefusal(OP_BUILD, Fragment(dir / "big.iso", 0), Out(), 0).text, text);
  EXPECT_EQ(Build(Fragment(dir / "big.iso", 0), Out()), BUILD_OUTPUT_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), text);
  EXPECT_TRUE(List(out).empty());
}

int RefusingFchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}

// Permission bits that cannot be given are let go only where the file system keeps none.
TEST_F(RoomTest, PermissionsRefusedAreAFailureWhereTheFileSystemKeepsThem) {
  WriteFile(dir / "a.bin", Pattern(3000));
  platform::Sys().fchmod = RefusingFchmod;
  Describe(MSDOS_SUPER_MAGIC, kGiB);
  EXPECT_EQ(Spill(dir / "a.bin", Out(), 1000), 0) << op->FailureText();
  EXPECT_EQ(List(out), (std::vector<std::string>{"a.bin.@0", "a.bin.@1", "a.bin.@2", "a.bin.@sha256"}));
  for (const auto& name : List(out)) ASSERT_EQ(::unlink((out + "/" + name).c_str()), 0);
  Describe(EXT4_SUPER_MAGIC, kGiB);
  EXPECT_NE(Spill(dir / "a.bin", Out(), 1000), 0);
  EXPECT_NE(op->FailureText().find(platform::ErrorText(EPERM)), std::string::npos) << op->FailureText();
  EXPECT_TRUE(List(out).empty()) << "nothing under a final name, no temporary left";
}

TEST_F(RoomTest, DataThatDoesNotFitInTheFreeSpaceIsRefusedUpFront) {
  Describe(EXT4_SUPER_MAGIC, kMiB);
  const std::string data = Pattern(3 * kMiB);
  WriteFile(dir / "a.bin", data);
  // The fragments, their list and their names in the folder take a little more than the data.
  const std::string text = "Operation failed: " + out + " has 1 MB free, the split needs 4 MB";
  EXPECT_EQ(SpillRefusal(dir / "a.bin", Out(), kMiB).text, text);
  EXPECT_EQ(Spill(dir / "a.bin", Out(), kMiB), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), text);
  EXPECT_TRUE(List(out).empty());

  // Fragments 0 to 2 of the same file lying there are replaced one by one: their space comes free.
  for (int i = 0; i < 3; ++i) WriteFile(Fragment(out + "/a.bin", i), Pattern(kMiB, 9));
  EXPECT_FALSE(SpillRefusal(dir / "a.bin", Out(), kMiB));
  EXPECT_EQ(Spill(dir / "a.bin", Out(), kMiB), 0) << op->FailureText();

  // The join likewise.
  const std::string joined = "Operation failed: " + out +
                             " has 1 MB free, the join needs 3 MB; in place, removing each fragment once it is in, 1 MB, "
                             "which fits";
  EXPECT_EQ(BuildRefusal(Fragment(out + "/a.bin", 0), Out()).text, joined);
  EXPECT_EQ(Build(Fragment(out + "/a.bin", 0), Out()), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), joined);
  EXPECT_FALSE(test::Exists(out + "/a.bin"));
}

// Another file system's folder, as stat tells it.
std::string g_otherDevice;
int StatOnOtherDevice(const char* path, struct stat* st) {
  const int result = platform::RealSys().stat(path, st);
  if (result == 0 && g_otherDevice == path) st->st_dev ^= 1;
  return result;
}

// What either kind of join takes: the whole file's room beside the set, or in place about
// one fragment; a refusal tells both figures and whether the other kind fits.
TEST_F(RoomTest, TheRoomCheckKnowsBothKindsOfJoin) {
  const std::string data = Pattern(4 * kMiB - 100, 6);
  WriteFile(dir / "a.bin", data);
  test::MakeFolder(dir / "parts");
  ASSERT_EQ(Spill(dir / "a.bin", dir / "parts/", kMiB), 0) << op->FailureText();
  const std::string first = dir / "parts/a.bin.@0";
  const std::string plain = "Operation failed: " + out + " has 2 MB free, the join needs 4 MB";
  const std::string both = "; in place, removing each fragment once it is in, 1 MB";
  Describe(EXT4_SUPER_MAGIC, 2 * kMiB);
  Refusal refusal = BuildRefusal(first, Out());
  EXPECT_EQ(refusal.text, plain + both + ", which fits");
  EXPECT_TRUE(refusal.inPlaceFits);
  EXPECT_FALSE(BuildRefusal(first, Out(), true, true));
  EXPECT_EQ(Build(first, Out()), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), plain + both + ", which fits");

  Describe(EXT4_SUPER_MAGIC, kMiB / 2);
  refusal = BuildRefusal(first, Out());
  EXPECT_EQ(refusal.text, "Operation failed: " + out + " has 512 KB free, the join needs 4 MB" + both);
  EXPECT_FALSE(refusal.inPlaceFits);
  const std::string inPlace = "Operation failed: " + out + " has 512 KB free, the join in place needs 1 MB";
  EXPECT_EQ(BuildRefusal(first, Out(), true, true).text, inPlace);
  op->SetInPlace(true);
  EXPECT_EQ(Build(first, Out()), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), inPlace);
  EXPECT_EQ(List(dir / "parts").size(), 5u) << "nothing was touched";

  // On another file system nothing can be joined in place: the plain figure alone.
  g_otherDevice = Out();
  platform::Sys().stat = StatOnOtherDevice;
  EXPECT_EQ(BuildRefusal(first, Out()).text, "Operation failed: " + out + " has 512 KB free, the join needs 4 MB");
  EXPECT_EQ(BuildRefusal(first, Out(), true, true).text,
            "Operation failed: a join in place stays on the fragments' file system, and " + out + " is on another");
  platform::Sys().stat = platform::RealSys().stat;

  // Where extents are shared, neither kind takes room; and with room, the join in place
  // takes the set up.
  platform::Sys().clone_range = EmulatedClone;
  Describe(EXT4_SUPER_MAGIC, 0);
  EXPECT_FALSE(BuildRefusal(first, Out()));
  EXPECT_FALSE(BuildRefusal(first, Out(), true, true));
  platform::Sys().clone_range = NoClone;
  Describe(EXT4_SUPER_MAGIC, kMiB);
  ASSERT_EQ(Build(first, Out()), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(out + "/a.bin") == data);
  EXPECT_TRUE(List(dir / "parts").empty());
}

// An older set of more fragments than the new one goes whole before the new fragments
// come, those past the new set's last too: all its room counts as coming free. Of
// another name, nothing does.
TEST_F(RoomTest, AnOlderLargerSetCountsAsComingFreeWhole) {
  WriteFile(dir / "a.bin", Pattern(6 * kMiB, 3));
  WriteFile(dir / "b.bin", Pattern(6 * kMiB, 3));
  op->SetSync(false);
  Describe(EXT4_SUPER_MAGIC, kGiB);
  ASSERT_EQ(Spill(dir / "a.bin", Out(), kMiB), 0) << op->FailureText();  // .@0 .. .@5
  ASSERT_EQ(Spill(dir / "b.bin", Out(), kMiB), 0) << op->FailureText();
  const std::string data = Pattern(4 * kMiB, 4);
  WriteFile(dir / "a.bin", data);
  WriteFile(dir / "c.bin", data);
  Describe(EXT4_SUPER_MAGIC, kMiB);
  EXPECT_EQ(SpillRefusal(dir / "c.bin", Out(), 2 * kMiB).text,
            "Operation failed: " + out + " has 1 MB free, the split needs 5 MB");
  EXPECT_FALSE(SpillRefusal(dir / "a.bin", Out(), 2 * kMiB)) << "in 2 fragments over 6";
  ASSERT_EQ(Spill(dir / "a.bin", Out(), 2 * kMiB), 0) << op->FailureText();
  Describe(EXT4_SUPER_MAGIC, kGiB);
  test::TempDir joined;
  ASSERT_EQ(Build(Fragment(out + "/a.bin", 0), joined.Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(joined / "a.bin"), data);
}

TEST_F(RoomTest, NoRefusalWhereTheSpaceNeededCannotBeKnown) {
  const std::string data = Pattern(3 * kMiB);
  WriteFile(dir / "a.bin", data);
  // Compressed or shared data: the free figure says nothing about what the split will take.
  Describe(BTRFS_SUPER_MAGIC, kMiB);
  EXPECT_FALSE(SpillRefusal(dir / "a.bin", Out(), kMiB));
  EXPECT_EQ(Spill(dir / "a.bin", Out(), kMiB), 0) << op->FailureText();
  // Holes of sparse fragments take no space in the joined file either.
  Describe(EXT4_SUPER_MAGIC, kMiB);
  Sparse(Fragment(dir / "s.img", 0), 4 * kMiB);
  Sparse(Fragment(dir / "s.img", 1), 4 * kMiB);
  EXPECT_FALSE(BuildRefusal(Fragment(dir / "s.img", 0), Out()));
  EXPECT_EQ(Build(Fragment(dir / "s.img", 0), Out()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out + "/s.img"), std::string(8 * kMiB, '\0'));
}

TEST_F(RoomTest, AJoinSharesTheBlockAlignedRangesAndCopiesTheRest) {
  struct Case {
    std::vector<uint64_t> lengths;
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> shared;  // after the probe
  };
  const Case cases[] = {
      // Whole blocks, and the last fragment's partial block, which ends both files.
      {{8192, 8192, 5000}, {{0, 0, 8192}, {0, 8192, 8192}, {0, 16384, 5000}}},
      // A fragment of floppy size leaves every later one off the block boundaries.
      {{1457152, 1457152, 300}, {{0, 0, 1454080}}},
      {{100}, {{0, 0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths.size());
    std::string whole;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string part = Pattern(c.lengths[i], static_cast<uint32_t>(i + 3));
      WriteFile(Fragment(dir / "s.bin", i), part);
      whole += part;
    }
    {
      std::lock_guard lock(g_cloneMutex);
      g_clones.clear();
    }
    platform::Sys().clone_range = EmulatedClone;
    ASSERT_EQ(Build(Fragment(dir / "s.bin", 0), Out()), 0) << op->FailureText();
    EXPECT_EQ(ReadFile(out + "/s.bin"), whole);
    std::lock_guard lock(g_cloneMutex);
    ASSERT_FALSE(g_clones.empty());
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> asked(g_clones.begin() + 1, g_clones.end());
    std::sort(asked.begin(), asked.end(), [](auto& a, auto& b) { return std::get<1>(a) < std::get<1>(b); });
    EXPECT_EQ(asked, c.shared);
    for (size_t i = 0; i < c.lengths.size(); ++i) std::remove(Fragment(dir / "s.bin", i).c_str());
  }
}

TEST_F(RoomTest, RangesThatCannotBeSharedAfterAllAreCopied) {
  const std::string whole = Pattern(3 * 8192, 4);
  for (int i = 0; i < 3; ++i) WriteFile(Fragment(dir / "s.bin", i), whole.substr(i * 8192, 8192));
  platform::Sys().clone_range = EmulatedClone;
  g_cloneErrorAfterProbe = EINVAL;
  ASSERT_EQ(Build(Fragment(dir / "s.bin", 0), Out()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(out + "/s.bin"), whole);
  // A clone that fails for want of space is a failed write; nothing is left.
  {
    std::lock_guard lock(g_cloneMutex);
    g_clones.clear();
    g_cloneErrorAfterProbe = ENOSPC;
  }
  EXPECT_EQ(Build(Fragment(dir / "s.bin", 0), Out()), OP_WRITE_FAILED);
  EXPECT_EQ(op->FailureText(), "Operation failed: cannot write s.bin: " + platform::ErrorText(ENOSPC));
  EXPECT_EQ(List(out), (std::vector<std::string>{"s.bin"}));  // the first join's, untouched
  EXPECT_EQ(ReadFile(out + "/s.bin"), whole);
}

// The dialog's check before the start, the batch run's worker and the plan tell one
// story of each set: which members it has, how many fragments a split makes, what the
// destination cannot hold.
TEST_F(RoomTest, TheDialogAndTheWorkerGoByOnePlan) {
  // Fragments 0 to 2 and their list, split once into a folder of their own.
  const std::string data = Pattern(3 * kMiB, 21);
  WriteFile(dir / "listed.bin", data);
  ASSERT_EQ(::mkdir((dir / "parts").c_str(), 0755), 0);
  ASSERT_EQ(Spill(dir / "listed.bin", dir / "parts/", kMiB), 0) << op->FailureText();
  for (int i = 0; i < 2; ++i) WriteFile(Fragment(dir / "gap.bin", i), Pattern(kMiB, 22));
  WriteFile(Fragment(dir / "gap.bin", 3), Pattern(kMiB, 22));
  for (int i = 0; i < 2; ++i) WriteFile(Fragment(dir / "two.bin", i), Pattern(kMiB, 23));
  WriteFile(dir / "four.bin", Pattern(4 * kMiB, 24));

  struct Case {
    const char* what;
    int kind;
    std::string source;
    uint64_t partSize;
    uint64_t freeBytes;
    int code;                // what the plan and the worker end with
    bool toldBefore;         // whether the dialog says so before it starts
    uint64_t members;        // fragments joined or written, on success
    std::function<void()> setUp;
  } cases[] = {
      {"the list names the members", OP_BUILD, Fragment(dir / "parts/listed.bin", 1), 0, 3 * kMiB + kMiB / 2, 0,
       false, 3, nullptr},
      // A fragment of an older, longer split beside the list is the set's fault, not a
      // want of room.
      {"a fragment beyond the list", OP_BUILD, Fragment(dir / "parts/listed.bin", 1), 0, 3 * kMiB + kMiB / 2,
       BUILD_UNLISTED, false, 0, [&] { WriteFile(Fragment(dir / "parts/listed.bin", 3), Pattern(kMiB, 25)); }},
      {"a gap is the set's fault, not the destination's", OP_BUILD, Fragment(dir / "gap.bin", 0), 0, kMiB + kMiB / 2,
       BUILD_GAP, false, 0, nullptr},
      {"too little room for the join", OP_BUILD, Fragment(dir / "two.bin", 0), 0, kMiB + kMiB / 2, OP_NO_ROOM, true, 0,
       nullptr},
      {"a split that fits", OP_SPILL, dir / "listed.bin", kMiB, 3 * kMiB + kMiB / 2, 0, false, 3, nullptr},
      {"a split that does not", OP_SPILL, dir / "four.bin", kMiB, 3 * kMiB + kMiB / 2, OP_NO_ROOM, true, 0, nullptr},
      {"a source shorter than a part", OP_SPILL, dir / "listed.bin", 4 * kMiB, 64 * kMiB, SPILL_SHORT_SOURCE, false, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setUp) c.setUp();
    Describe(EXT4_SUPER_MAGIC, c.freeBytes);
    Refusal planned;
    uint64_t members = 0;
    if (c.kind == OP_SPILL) {
      struct stat st {};
      ASSERT_EQ(::stat(c.source.c_str(), &st), 0);
      const SplitPlan plan = PlanSplit(c.source, Out(), c.partSize, true,
                                       {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512});
      planned = plan.refusal;
      members = plan.count;
    } else {
      const JoinPlan plan = PlanJoin(c.source, Out(), true);
      planned = plan.refusal;
      members = plan.members.size();
    }
    EXPECT_EQ(planned.code, c.code) << planned.text;
    const Refusal told = StartRefusal(c.kind, c.source, Out(), c.partSize, true);
    EXPECT_EQ(static_cast<bool>(told), c.toldBefore) << told.text;
    if (c.toldBefore) {
      EXPECT_EQ(told.text, planned.text);
    }
    const int code = c.kind == OP_SPILL ? Spill(c.source, Out(), c.partSize) : Build(c.source, Out());
    EXPECT_EQ(code, c.code) << op->FailureText();
    if (code != 0) {
      EXPECT_EQ(op->FailureText(), planned.text);
      EXPECT_TRUE(List(out).empty());
      continue;
    }
    const std::vector<std::string> written = List(out);
    if (c.kind == OP_BUILD) {
      EXPECT_EQ(members, c.members);
      EXPECT_EQ(op->BytesTotal(), c.members * kMiB);
      EXPECT_EQ(ReadFile(out + "/listed.bin"), data);
      EXPECT_EQ(op->Note(), VerifiedText(3, dir / "parts/listed.bin.@sha256"));
    } else {
      EXPECT_EQ(members, c.members);
      EXPECT_EQ(written.size(), c.members + 1) << "the fragments and the list";
    }
    for (const std::string& name : written) ASSERT_EQ(::unlink((out + "/" + name).c_str()), 0);
  }
}

// A sparse source takes only its data where holes are kept; FAT stores the holes whole.
TEST_F(RoomTest, HolesTakeNothingExceptOnFat) {
  Sparse(dir / "s.img", 8 * kMiB);
  {
    platform::File file;
    ASSERT_TRUE(file.Open(dir / "s.img", platform::File::modeReadWrite));
    const std::string island = Pattern(5000, 7);
    ASSERT_EQ(::pwrite(file.Handle(), island.data(), island.size(), 3 * kMiB - 100), 5000);
  }
  Describe(EXT4_SUPER_MAGIC, kMiB);
  EXPECT_FALSE(SpillRefusal(dir / "s.img", Out(), kMiB));
  Describe(MSDOS_SUPER_MAGIC, kMiB);
  EXPECT_EQ(SpillRefusal(dir / "s.img", Out(), kMiB).text,
            "Operation failed: " + out + " has 1 MB free, the split needs 9 MB");
  EXPECT_EQ(Spill(dir / "s.img", Out(), kMiB), OP_NO_ROOM);
  EXPECT_TRUE(List(out).empty());
}

ssize_t WriteFindingNoRoom(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// ext4 may find no room for the list's name either.
int RenameFindingNoRoomForTheList(const char* from, const char* to) {
  if (std::string(to).find(".@sha256") != std::string::npos) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealSys().rename(from, to);
}

TEST_F(RoomTest, ASplitThatFailsAtItsListLeavesNoSetBehind) {
  WriteFile(dir / "a.bin", Pattern(3000));
  for (const unsigned recovery : {0u, 1u}) {
    for (const bool atRename : {false, true}) {
      SCOPED_TRACE(std::to_string(recovery) + (atRename ? " at its rename" : " at its write"));
      // Only the list is written by plain writes; the fragments are copied.
      if (atRename) {
        platform::Sys().rename = RenameFindingNoRoomForTheList;
      } else {
        platform::Sys().write = WriteFindingNoRoom;
      }
      op->SetRecovery(recovery);
      EXPECT_EQ(Spill(dir / "a.bin", Out(), 1000), OP_WRITE_FAILED);
      EXPECT_EQ(op->FailureText(), "Operation failed: cannot write a.bin.@sha256: " + platform::ErrorText(ENOSPC));
      EXPECT_TRUE(List(out).empty()) << "a set without its list would be joined unverified";
      platform::ResetSys();
    }
  }
}

TEST_F(RoomTest, ANameTooLongForTheFolderIsRefusedBeforeAnythingIsWritten) {
  const std::string name = std::string(244, 'n') + ".bin";  // 248 bytes: its list's name has 256
  const std::string data = Pattern(3000, 5);
  WriteFile(dir / name, data);
  // An older set without a list, whose names fit.
  op->SetChecksums(false);
  ASSERT_EQ(Spill(dir / name, Out(), 1500), 0) << op->FailureText();
  const std::vector<std::string> before = List(out);
  op->SetChecksums(true);
  const std::string text =
      "Operation failed: " + name + ".@sha256 is too long for " + out + ": 256 bytes, it takes at most 255";
  EXPECT_EQ(StartRefusal(OP_SPILL, dir / name, Out(), 1000).text, text);
  EXPECT_EQ(Spill(dir / name, Out(), 1000), OP_NAME_TOO_LONG);
  EXPECT_EQ(op->FailureText(), text);
  EXPECT_EQ(List(out), before);
  ASSERT_EQ(::mkdir((dir / "joined").c_str(), 0755), 0);
  ASSERT_EQ(Build(Fragment(out + "/" + name, 1), dir / "joined/"), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(dir / ("joined/" + name)), data);
}

// The plan names the recovery files the split writes, with their lengths, after the list.
TEST_F(RoomTest, ThePlanOfASplitNamesItsRecoveryFilesAndTheirLengths) {
  Describe(EXT4_SUPER_MAGIC, kGiB);
  const std::string data = Pattern(10000, 7);
  WriteFile(dir / "a.bin", data);
  op->SetRecovery(2);
  ASSERT_EQ(Spill(dir / "a.bin", Out(), 1000), 0) << op->FailureText();
  const SplitPlan plan = PlanSplit(dir / "a.bin", Out(), 1000, true, {data.size(), 0, -1}, 2);
  ASSERT_FALSE(plan.refusal) << plan.refusal.text;
  EXPECT_EQ(plan.recovery, 2u);
  ASSERT_GE(plan.extras.size(), 3u) << "the list, the index file and at least one volume";
  EXPECT_EQ(plan.extras[0].name, "a.bin.@sha256");
  std::vector<std::string> written;
  for (const std::string& name : List(out))
    if (name.find(".par2") != std::string::npos) written.push_back(name);
  std::vector<std::string> planned;
  for (size_t i = 1; i < plan.extras.size(); ++i) {
    planned.push_back(plan.extras[i].name);
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + plan.extras[i].name).c_str(), &st), 0) << plan.extras[i].name;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), plan.extras[i].length) << plan.extras[i].name;
  }
  std::sort(planned.begin(), planned.end());
  EXPECT_EQ(planned, written);
  // Without recovery data only the list.
  EXPECT_EQ(PlanSplit(dir / "a.bin", Out(), 1000, true, {data.size(), 0, -1}, 0).extras.size(), 1u);
}

// The list's planned length is what the split writes, as the suffix widens by a digit
// at each power of 16, and with a name that its lines must escape.
TEST_F(RoomTest, ThePlannedListIsAsLongAsTheWrittenOne) {
  Describe(EXT4_SUPER_MAGIC, kGiB);
  op->SetSync(false);
  struct Case {
    const char* name;
    uint64_t count;  // one-byte fragments
  } cases[] = {{"a.bin", 1}, {"a.bin", 16}, {"a.bin", 17}, {"a.bin", 256}, {"a.bin", 257}, {"a.bin", 4097},
               {"back\\slash", 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
    WriteFile(dir / c.name, Pattern(c.count));
    const SplitPlan plan = PlanSplit(dir / c.name, Out(), 1, true, {c.count, 0, -1});
    ASSERT_EQ(Spill(dir / c.name, Out(), 1), 0) << op->FailureText();
    ASSERT_FALSE(plan.extras.empty());
    EXPECT_EQ(plan.extras[0].length, ReadFile(plan.ListPath()).size());
    test::RemoveAll(out);
    test::MakeFolder(out);
  }
}

// A recovery file's name is longer than the list's: it is checked before anything is written.
TEST_F(RoomTest, ARecoveryFileNameTooLongIsRefusedBeforeAnythingIsWritten) {
  const std::string name = std::string(236, 'r') + ".bin";  // 240 bytes: the list's name has 248
  WriteFile(dir / name, Pattern(3000, 5));
  EXPECT_FALSE(StartRefusal(OP_SPILL, dir / name, Out(), 1000, true, 0)) << "fragments and list fit";
  const Refusal refusal = StartRefusal(OP_SPILL, dir / name, Out(), 1000, true, 1);
  EXPECT_EQ(refusal.code, OP_NAME_TOO_LONG);
  EXPECT_NE(refusal.text.find(".par2 is too long for " + out + ": 256 bytes, it takes at most 255"), std::string::npos)
      << refusal.text;
  op->SetRecovery(1);
  EXPECT_EQ(Spill(dir / name, Out(), 1000), OP_NAME_TOO_LONG);
  EXPECT_EQ(op->FailureText(), refusal.text);
  EXPECT_TRUE(List(out).empty());
}

// The recovery data takes room as the fragments do: a split that fits only without it is refused.
TEST_F(RoomTest, TheRoomCheckCountsTheRecoveryFiles) {
  Describe(EXT4_SUPER_MAGIC, 3 * kMiB + kMiB / 2);
  WriteFile(dir / "a.bin", Pattern(3 * kMiB, 3));
  EXPECT_FALSE(SpillRefusal(dir / "a.bin", Out(), kMiB, true, 0));
  const Refusal refusal = SpillRefusal(dir / "a.bin", Out(), kMiB, true, 1);
  EXPECT_EQ(refusal.code, OP_NO_ROOM);
  EXPECT_EQ(refusal.text, "Operation failed: " + out + " has 3 MB free, the split needs 5 MB");
  op->SetRecovery(1);
  EXPECT_EQ(Spill(dir / "a.bin", Out(), kMiB), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), refusal.text);
  EXPECT_TRUE(List(out).empty());
  // With room, what the set takes is within what was planned.
  Describe(EXT4_SUPER_MAGIC, kGiB);
  const SplitPlan plan = PlanSplit(dir / "a.bin", Out(), kMiB, true, {3 * kMiB, 0, -1}, 1);
  ASSERT_EQ(Spill(dir / "a.bin", Out(), kMiB), 0) << op->FailureText();
  uint64_t taken = 0;
  for (const std::string& name : List(out)) {
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
    taken += static_cast<uint64_t>(st.st_size);
  }
  EXPECT_LE(taken, plan.needed.bytes);
  EXPECT_EQ(plan.needed.files, List(out).size() + 1) << "and the set's lock";
}

}  // namespace
}  // namespace varo
