// Splits and joins on real file systems mounted from images: extents shared on XFS and
// btrfs, refusals up front on a small ext4 and on FAT32.
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/mounted_image.h"
#include "engine/plan.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "tests/engine/engine_fixture.h"

namespace varo {
namespace {

using test::MapExtents;
using test::MountedImage;

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

class MountedTest : public test::EngineTest {
 protected:
  // Mounts a fresh `kind` image of `megabytes`; false (and the test skips) when it cannot.
  bool Mount(const std::string& kind, uint64_t megabytes, const std::string& options = {},
             const std::string& beforeMount = {}) {
    image = std::make_unique<MountedImage>(dir.Path(), kind, megabytes, options, beforeMount);
    return image->Ok();
  }
  void TearDown() override {
    image.reset();  // before the folder that holds it goes
    EngineTest::TearDown();
  }
  // Takes free space with a file of its own until about `leave` bytes are left.
  void Fill(uint64_t leave) {
    const std::string path = image->Folder() + "filler";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    uint64_t free = image->FreeBytes();
    for (int attempt = 0; attempt < 64 && free > leave + 4 * kMiB; ++attempt) {
      const uint64_t take = free - leave;
      struct stat st {};
      ::fstat(fd, &st);
      if (::fallocate(fd, 0, st.st_size, static_cast<off_t>(take / 2)) != 0) break;
      free = image->FreeBytes();
    }
    ::close(fd);
  }
  void Sparse(const std::string& path, uint64_t length) {
    WriteFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
  }
  std::unique_ptr<MountedImage> image;
};

class SharingTest : public MountedTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // data.bin on the mounted file system, with the folders named made beside it.
  std::string Source(const std::string& data, std::initializer_list<const char*> folders) {
    const std::string source = image->Folder() + "data.bin";
    WriteFile(source, data);
    for (const char* folder : folders) EXPECT_EQ(::mkdir((image->Folder() + folder).c_str(), 0755), 0) << folder;
    return source;
  }
  // The set in parts/ joins into joined/ as `data`.
  void ExpectJoinedBack(const std::string& data) {
    ASSERT_EQ(Build(Fragment(image->Folder() + "parts/data.bin", 0), image->Folder() + "joined/"), 0)
        << op->FailureText();
    EXPECT_EQ(ReadFile(image->Folder() + "joined/data.bin"), data);
  }
};

TEST_P(SharingTest, AnAlignedSetSharesItsExtentsBothWays) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(32 * kMiB, 5);
  const std::string source = Source(data, {"parts", "joined"});

  const uint64_t beforeSplit = image->FreeBytes();
  ASSERT_EQ(Spill(source, image->Folder() + "parts/", 4 * kMiB), 0) << op->FailureText();
  for (uint64_t i = 0; i < 8; ++i) {
    const std::string fragment = Fragment(image->Folder() + "parts/data.bin", i);
    EXPECT_EQ(ReadFile(fragment), data.substr(i * 4 * kMiB, 4 * kMiB)) << i;
    EXPECT_EQ(MapExtents(fragment).sharedBytes, 4 * kMiB) << fragment;
  }
  const uint64_t beforeJoin = image->FreeBytes();
  EXPECT_LT(beforeSplit - std::min(beforeSplit, beforeJoin), 4 * kMiB) << "the split took new space";

  ASSERT_EQ(Build(Fragment(image->Folder() + "parts/data.bin", 3), image->Folder() + "joined/"), 0)
      << op->FailureText();
  const std::string joined = image->Folder() + "joined/data.bin";
  EXPECT_EQ(ReadFile(joined), data);
  EXPECT_EQ(MapExtents(joined).sharedBytes, 32 * kMiB);
  EXPECT_LT(beforeJoin - std::min(beforeJoin, image->FreeBytes()), 4 * kMiB) << "the join took new space";

  // What is shared is still checked against the list.
  const std::string third = Fragment(image->Folder() + "parts/data.bin", 3);
  int fd = ::open(third.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "x", 1, 12345), 1);
  ::close(fd);
  ASSERT_EQ(::unlink(joined.c_str()), 0);
  EXPECT_EQ(Build(third, image->Folder() + "joined/"), BUILD_DAMAGED) << op->FailureText();
  EXPECT_TRUE(List(image->Folder() + "joined").empty());
}

// Shares for real, then a writer puts the damaged fragment right before anything hashes
// it: the output holds the damage, and the check must see it there.
std::string g_rightPath, g_rightBytes;
int ShareThenPutRight(int in, off_t inOffset, int out, off_t outOffset, off_t length) {
  if (platform::RealSys().clone_range(in, inOffset, out, outOffset, length) != 0) return -1;
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(in)).c_str(), path, sizeof path);
  if (g_rightBytes.empty() || n <= 0 || std::string(path, static_cast<size_t>(n)) != g_rightPath) return 0;
  const int fd = ::open(g_rightPath.c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, g_rightBytes.data(), g_rightBytes.size(), 0) != static_cast<ssize_t>(g_rightBytes.size()))
    return -1;
  ::close(fd);
  g_rightBytes.clear();
  return 0;
}

TEST_P(SharingTest, AFragmentPutRightBetweenTheShareAndTheCheckStillFails) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(16 * kMiB, 8);
  const std::string source = Source(data, {"parts", "joined"});
  ASSERT_EQ(Spill(source, image->Folder() + "parts/", 4 * kMiB), 0) << op->FailureText();
  const std::string third = Fragment(image->Folder() + "parts/data.bin", 3);
  std::string damaged = data.substr(12 * kMiB, 4 * kMiB);
  damaged[12345] ^= 0x5A;
  WriteFile(third, damaged);
  ::sync();
  op->SetParallelism(1);
  g_rightPath = third;
  g_rightBytes = data.substr(12 * kMiB, 4 * kMiB);
  platform::Sys().clone_range = ShareThenPutRight;
  const int code = Build(Fragment(image->Folder() + "parts/data.bin", 0), image->Folder() + "joined/");
  platform::Sys().clone_range = platform::RealSys().clone_range;
  EXPECT_TRUE(g_rightBytes.empty()) << "the join shared nothing";
  EXPECT_EQ(code, BUILD_DAMAGED) << op->FailureText();
  EXPECT_TRUE(List(image->Folder() + "joined").empty());
  // Undisturbed, the same set (now whole) joins and verifies from shared extents.
  ExpectJoinedBack(data);
  EXPECT_EQ(MapExtents(image->Folder() + "joined/data.bin").sharedBytes, 16 * kMiB);
}

TEST_P(SharingTest, AnUnalignedSetIsCopiedAndComesOutTheSame) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  constexpr uint64_t kFloppy = 1457152;
  const std::string data = Pattern(5 * kFloppy + 1000, 6);
  const std::string source = Source(data, {"parts", "joined"});
  ASSERT_EQ(Spill(source, image->Folder() + "parts/", kFloppy), 0) << op->FailureText();
  for (uint64_t i = 0; i < 6; ++i) {
    const std::string fragment = Fragment(image->Folder() + "parts/data.bin", i);
    EXPECT_EQ(ReadFile(fragment), data.substr(i * kFloppy, kFloppy)) << i;
  }
  // Fragment 1 starts off a block boundary of the source: its data was copied.
  EXPECT_EQ(MapExtents(Fragment(image->Folder() + "parts/data.bin", 1)).sharedBytes, 0u);
  ExpectJoinedBack(data);
}

TEST_P(SharingTest, AJoinThatSharesNeedsNoFreeSpace) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(64 * kMiB, 7);
  const std::string source = Source(data, {"parts"});
  ASSERT_EQ(Spill(source, image->Folder() + "parts/", 8 * kMiB), 0) << op->FailureText();
  Fill(16 * kMiB);
  ASSERT_LT(image->FreeBytes(), data.size()) << "could not fill the file system";
  ASSERT_EQ(::mkdir((image->Folder() + "joined").c_str(), 0755), 0);
  ExpectJoinedBack(data);
}

TEST_P(SharingTest, ASplitIsRefusedForWantOfSpaceOnlyWhereItWouldCopy) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(64 * kMiB, 12);
  const std::string source = Source(data, {"aligned", "floppies"});
  Fill(16 * kMiB);
  ASSERT_LT(image->FreeBytes(), data.size()) << "could not fill the file system";
  // Whole blocks: every fragment shares the source's extents.
  ASSERT_EQ(Spill(source, image->Folder() + "aligned/", 8 * kMiB), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(Fragment(image->Folder() + "aligned/data.bin", 7)), data.substr(56 * kMiB));
  // Floppy-sized parts are copied, and do not fit.
  const int code = Spill(source, image->Folder() + "floppies/", 1457152);
  if (std::string(GetParam()) == "xfs") {
    EXPECT_EQ(code, OP_NO_ROOM);
    EXPECT_NE(op->FailureText().find(" free, the split needs "), std::string::npos) << op->FailureText();
  } else {
    // btrfs vouches for no free figure: the write fails when the space runs out.
    EXPECT_EQ(code, OP_WRITE_FAILED) << op->FailureText();
  }
  EXPECT_TRUE(List(image->Folder() + "floppies").empty());
}

// Less than one fragment free: only sharing each fragment's extents lets the join in
// place go, and it takes no new space while it uses the set up.
TEST_P(SharingTest, AJoinInPlaceSharesWhereLessThanAFragmentIsFree) {
  if (!Mount(GetParam(), 320)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(64 * kMiB, 12);
  const std::string source = Source(data, {"parts", "joined"});
  ASSERT_EQ(Spill(source, image->Folder() + "parts/", 8 * kMiB), 0) << op->FailureText();
  ASSERT_EQ(::unlink(source.c_str()), 0);
  Fill(0);
  const uint64_t before = image->FreeBytes();
  ASSERT_LT(before, 8 * kMiB) << "a fragment's copy would fit: the case proves nothing";
  const std::string first = Fragment(image->Folder() + "parts/data.bin", 0);
  EXPECT_FALSE(BuildRefusal(first, image->Folder() + "joined/", true, true));
  op->SetInPlace(true);
  ASSERT_EQ(Build(Fragment(image->Folder() + "parts/data.bin", 5), image->Folder() + "joined/"), 0)
      << op->FailureText();
  EXPECT_EQ(ReadFile(image->Folder() + "joined/data.bin"), data);
  EXPECT_TRUE(List(image->Folder() + "parts").empty());
  EXPECT_GE(image->FreeBytes() + kMiB, before) << "the join in place took new space";
}

INSTANTIATE_TEST_SUITE_P(CopyOnWrite, SharingTest, ::testing::Values("xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// A disk too full for the joined file beside its set: the refusal tells both figures,
// and the join in place goes, copying one fragment at a time into the room left.
TEST_F(MountedTest, AFullExt4TakesAJoinInPlace) {
  if (!Mount("ext4", 48)) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(24 * kMiB - 5, 13);
  WriteFile(dir / "data.bin", data);
  ASSERT_EQ(Spill(dir / "data.bin", image->Folder(), 4 * kMiB), 0) << op->FailureText();
  Fill(2 * kMiB);
  const std::string first = Fragment(image->Folder() + "data.bin", 0);
  const Refusal refusal = BuildRefusal(first, image->Folder());
  EXPECT_TRUE(refusal.inPlaceFits) << refusal.text;
  EXPECT_NE(refusal.text.find(", the join needs 24 MB; in place, removing each fragment once it is in, 4 MB, which fits"),
            std::string::npos)
      << refusal.text;
  EXPECT_EQ(Build(first, image->Folder()), OP_NO_ROOM);
  op->SetInPlace(true);
  ASSERT_EQ(Build(first, image->Folder()), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(image->Folder() + "data.bin"), data);
  std::vector<std::string> left = List(image->Path());
  left.erase(std::remove(left.begin(), left.end(), "lost+found"), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"data.bin", "filler"}));
}

TEST_F(MountedTest, ASmallExt4RefusesWhatDoesNotFitAndKeepsTheUsualPath) {
  if (!Mount("ext4", 16)) GTEST_SKIP() << image->Why();
  const std::vector<std::string> empty = List(image->Path());
  const std::string data = Pattern(24 * kMiB, 8);
  WriteFile(dir / "data.bin", data);
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 4 * kMiB), OP_NO_ROOM);
  EXPECT_NE(op->FailureText().find(" free, the split needs 25 MB"), std::string::npos) << op->FailureText();
  EXPECT_EQ(List(image->Path()), empty);

  ASSERT_EQ(::mkdir((dir / "parts").c_str(), 0755), 0);
  ASSERT_EQ(Spill(dir / "data.bin", dir / "parts/", 4 * kMiB), 0) << op->FailureText();
  EXPECT_EQ(Build(Fragment(dir / "parts/data.bin", 0), image->Folder()), OP_NO_ROOM);
  EXPECT_NE(op->FailureText().find(" free, the join needs 24 MB"), std::string::npos) << op->FailureText();
  EXPECT_EQ(List(image->Path()), empty);

  // What fits goes as it always has.
  const std::string small = Pattern(3 * kMiB + 5, 9);
  WriteFile(dir / "small.bin", small);
  ASSERT_EQ(Spill(dir / "small.bin", image->Folder(), kMiB), 0) << op->FailureText();
  ASSERT_EQ(::mkdir((image->Folder() + "joined").c_str(), 0755), 0);
  ASSERT_EQ(Build(Fragment(image->Folder() + "small.bin", 0), image->Folder() + "joined/"), 0)
      << op->FailureText();
  EXPECT_EQ(ReadFile(image->Folder() + "joined/small.bin"), small);
}

TEST_F(MountedTest, Fat32RefusesPartsAndJoinedFilesOverItsLimitBeforeWritingAnything) {
  if (!Mount("fat32", 100)) GTEST_SKIP() << image->Why();
  const std::string limit = " holds files up to 4 GiB - 1 byte (FAT)";
  Sparse(dir / "big.iso", 5 * kGiB);
  EXPECT_EQ(Spill(dir / "big.iso", image->Folder(), 4 * kGiB), SPILL_PART_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), "Operation failed: " + image->Path() + limit + "; choose parts of at most 4095 MB");
  EXPECT_TRUE(List(image->Path()).empty());

  Sparse(Fragment(dir / "big.iso", 0), 3 * kGiB);
  Sparse(Fragment(dir / "big.iso", 1), 2 * kGiB);
  EXPECT_EQ(Build(Fragment(dir / "big.iso", 0), image->Folder()), BUILD_OUTPUT_TOO_LARGE);
  EXPECT_EQ(op->FailureText(), "Operation failed: " + image->Path() + limit + "; big.iso would be 5.0 GB");
  EXPECT_TRUE(List(image->Path()).empty());

  // Its count of free clusters is trusted.
  WriteFile(dir / "data.bin", Pattern(120 * kMiB, 10));
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 10 * kMiB), OP_NO_ROOM);
  EXPECT_NE(op->FailureText().find(" free, the split needs 121 MB"), std::string::npos) << op->FailureText();
  EXPECT_TRUE(List(image->Path()).empty());

  // What fits is written, though the stick keeps no permissions.
  const std::string small = Pattern(300000, 11);
  WriteFile(dir / "small.bin", small);
  ASSERT_EQ(Spill(dir / "small.bin", image->Folder(), 100000), 0) << op->FailureText();
  ASSERT_EQ(::mkdir((dir / "joined").c_str(), 0755), 0);
  ASSERT_EQ(Build(Fragment(image->Folder() + "small.bin", 0), dir / "joined/"), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(dir / "joined/small.bin"), small);

  // FAT through FUSE lengthens a file only by writing, never by truncation: a join onto
  // the stick, and a file that ends in a hole, still go.
  ASSERT_EQ(::mkdir((image->Folder() + "joined").c_str(), 0755), 0);
  ASSERT_EQ(Build(Fragment(image->Folder() + "small.bin", 0), image->Folder() + "joined/"), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(image->Folder() + "joined/small.bin"), small);
  WriteFile(dir / "holes.bin", Pattern(100000, 12));  // data, a hole, data, a hole
  ASSERT_EQ(::truncate((dir / "holes.bin").c_str(), 350000), 0);
  const std::string island = Pattern(20000, 13);
  int fd = ::open((dir / "holes.bin").c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, island.data(), island.size(), 270000), static_cast<ssize_t>(island.size()));
  ::close(fd);
  ASSERT_EQ(Spill(dir / "holes.bin", image->Folder(), 100000), 0) << op->FailureText();
  ASSERT_EQ(Build(Fragment(image->Folder() + "holes.bin", 0), dir / "joined/"), 0) << op->FailureText();
  EXPECT_EQ(ReadFile(dir / "joined/holes.bin"), ReadFile(dir / "holes.bin"));
}

// A re-split that the destination cannot take is refused before the older set is touched:
// counted in blocks, in files, with the list, and in the length of its names.
class RoomCountTest : public MountedTest {
 protected:
  // Splits `data` as data.bin into the image in parts of `part`: the older set.
  void OlderSet(const std::string& data, uint64_t part) {
    WriteFile(dir / "data.bin", data);
    ASSERT_EQ(Spill(dir / "data.bin", image->Folder(), part), 0) << op->FailureText();
    before = List(image->Path());
  }
  // The older set is as it was and joins, verified, into the data.
  void ExpectOlderSetWhole(const std::string& data) {
    EXPECT_EQ(List(image->Path()), before);
    ASSERT_EQ(::mkdir((dir / "joined").c_str(), 0755), 0);
    ASSERT_EQ(Build(Fragment(image->Folder() + "data.bin", 0), dir / "joined/"), 0) << op->FailureText();
    EXPECT_EQ(op->Note().rfind("Verified ", 0), 0u) << op->Note();
    EXPECT_EQ(ReadFile(dir / "joined/data.bin"), data);
  }
  std::vector<std::string> before;
};

TEST_F(RoomCountTest, SmallPartsCountInWholeBlocks) {
  if (!Mount("ext4", 32, "-b 4096")) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(4 * kMiB, 31);
  OlderSet(data, kMiB);
  Fill(6 * kMiB);
  before = List(image->Path());
  // 4096 parts of 1 KiB take a 4 KiB block each: 16 MiB, where the bytes are 4 MiB.
  EXPECT_EQ(StartRefusal(OP_SPILL, dir / "data.bin", image->Folder(), 1024).code, OP_NO_ROOM);
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 1024), OP_NO_ROOM);
  EXPECT_NE(op->FailureText().find(" free, the split needs 1"), std::string::npos) << op->FailureText();
  ExpectOlderSetWhole(data);
}

// Root may fill what ext4 keeps back for it, not the clusters it keeps back from
// everyone (2 % of a small volume): a re-split that fits only with those is refused
// before the older set is touched, and one that fits without them goes.
TEST_F(RoomCountTest, ForRootTheClustersExt4KeepsBackAreNotFree) {
  if (!Mount("ext4", 16)) GTEST_SKIP() << image->Why();  // 1 KiB blocks
  std::string device;
  ASSERT_EQ(test::Run("findmnt -n -o SOURCE " + test::Quote(image->Path()), &device), 0) << device;
  device = device.substr(device.rfind('/') + 1, device.find('\n') - device.rfind('/') - 1);
  uint64_t reserved = 0;
  std::ifstream("/sys/fs/ext4/" + device + "/reserved_clusters") >> reserved;
  reserved *= 1024;
  ASSERT_GT(reserved, 64 * 1024u) << device;
  const std::string older = Pattern(6 * kMiB, 37);
  OlderSet(older, kMiB);
  image->FreeBytes();  // flushed, so that the figure below is settled
  struct statfs st {};
  ASSERT_EQ(::statfs(image->Path().c_str(), &st), 0);
  const uint64_t usable = static_cast<uint64_t>(st.f_bfree) * st.f_bsize - reserved;
  WriteFile(dir / "data.bin", Pattern(older.size() + usable + reserved / 2, 38));
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), kMiB), OP_NO_ROOM) << op->FailureText();
  ExpectOlderSetWhole(older);
  test::RemoveAll(dir / "joined");
  const std::string fits = Pattern(older.size() + usable - 100 * 1024, 39);
  WriteFile(dir / "data.bin", fits);
  ASSERT_EQ(Spill(dir / "data.bin", image->Folder(), kMiB), 0) << op->FailureText();
  ASSERT_EQ(::mkdir((dir / "joined").c_str(), 0755), 0);
  ASSERT_EQ(Build(Fragment(image->Folder() + "data.bin", 0), dir / "joined/"), 0) << op->FailureText();
  EXPECT_TRUE(ReadFile(dir / "joined/data.bin") == fits);
}

TEST_F(RoomCountTest, OneBytePartsCountInFiles) {
  if (!Mount("ext4", 32, "-b 4096 -N 64")) GTEST_SKIP() << image->Why();
  const std::string data = Pattern(100, 32);
  OlderSet(data, 10);
  // 100 fragments, the list and the set's lock, of which the older set's 10 and its list take the place.
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 1), OP_NO_ROOM);
  EXPECT_NE(op->FailureText().find(" more files, the split needs 91"), std::string::npos) << op->FailureText();
  EXPECT_EQ(op->FailureText(), StartRefusal(OP_SPILL, dir / "data.bin", image->Folder(), 1).text);
  ExpectOlderSetWhole(data);
}

TEST_F(RoomCountTest, TheListIsCounted) {
  // Four pages: room for the fragments, not for their list.
  if (!Mount("tmpfs", 0, "size=16k")) GTEST_SKIP() << image->Why();
  WriteFile(dir / "data.bin", Pattern(16 * 1024, 33));
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 4096), OP_NO_ROOM);
  EXPECT_EQ(op->FailureText(), "Operation failed: " + image->Path() + " has 16 KB free, the split needs 20 KB");
  EXPECT_TRUE(List(image->Path()).empty());
  // Without a list the fragments fit.
  op->SetChecksums(false);
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 4096), 0) << op->FailureText();
  EXPECT_EQ(List(image->Path()).size(), 4u);
}

// What the plan counts is at least what the split then takes, and not much more.
TEST_F(RoomCountTest, TheCountIsWhatTheSplitTakes) {
  if (!Mount("ext4", 64, "-b 4096")) GTEST_SKIP() << image->Why();
  // A sparse file: islands of data in 40 MiB of holes.
  WriteFile(dir / "sparse.bin", "");
  ASSERT_EQ(::truncate((dir / "sparse.bin").c_str(), 40 * kMiB), 0);
  int fd = ::open((dir / "sparse.bin").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (uint64_t at : {uint64_t{0}, 5 * kMiB + 100, 17 * kMiB - 3000, 40 * kMiB - 10000}) {
    const std::string island = Pattern(10000, static_cast<uint32_t>(at));
    ASSERT_EQ(::pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)), 10000);
  }
  ::close(fd);
  WriteFile(dir / "dense.bin", Pattern(kMiB + 5, 35));
  WriteFile(dir / "tiny.bin", Pattern(3000, 36));
  struct Case {
    std::string source;
    uint64_t part;
  } cases[] = {{dir / "dense.bin", 1000}, {dir / "sparse.bin", kMiB}, {dir / "sparse.bin", 300000},
               {dir / "tiny.bin", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + std::to_string(c.part));
    platform::File source;
    ASSERT_TRUE(source.Open(c.source, platform::File::modeRead));
    struct stat st {};
    ASSERT_EQ(::fstat(source.Handle(), &st), 0);
    const SplitPlan plan = PlanSplit(c.source, image->Folder(), c.part, true,
                                     {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512,
                                      source.Handle()});
    ASSERT_FALSE(plan.refusal) << plan.refusal.text;
    const uint64_t freeBefore = image->FreeBytes();
    ASSERT_EQ(Spill(c.source, image->Folder(), c.part), 0) << op->FailureText();
    const uint64_t taken = freeBefore - image->FreeBytes();
    EXPECT_GE(plan.needed.bytes, taken);
    EXPECT_LE(plan.needed.bytes, taken * 2 + 64 * 1024);
    for (const std::string& name : List(image->Path())) {
      if (name == "lost+found") continue;
      ASSERT_EQ(::unlink((image->Folder() + name).c_str()), 0);
    }
  }
}

// FUSE as it reports a FAT that keeps no count of its free clusters: nothing.
int StatfsReportingNothing(const char* path, struct statfs* st) {
  if (platform::RealSys().statfs(path, st) != 0) return -1;
  st->f_blocks = st->f_bfree = st->f_bavail = 0;
  return 0;
}

TEST_F(RoomCountTest, AFullFatThroughFuseReadsAsNoRoom) {
  if (!Mount("fat32", 40)) GTEST_SKIP() << image->Why();
  platform::Sys().statfs = StatfsReportingNothing;
  WriteFile(dir / "data.bin", Pattern(48 * kMiB, 34));
  EXPECT_EQ(Spill(dir / "data.bin", image->Folder(), 8 * kMiB), OP_WRITE_FAILED);
  EXPECT_NE(op->FailureText().find(platform::ErrorText(ENOSPC)), std::string::npos) << op->FailureText();
  EXPECT_TRUE(List(image->Path()).empty());
}

}  // namespace
}  // namespace varo
