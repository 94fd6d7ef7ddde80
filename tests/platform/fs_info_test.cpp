/*
 * Checks what GetFsInfo reports for file systems that need not be mounted, and which ranges and
 * folders allow sharing of blocks. A test fills g_fake and calls Info(), which writes the texts in
 * it to files of a temporary folder and then asks GetFsInfo about that folder. The replaced system
 * calls answer from g_fake or lead the fixed /proc, /sys and /dev paths to those files. The fakes
 * are plain functions, so their state is global: SetUp resets it before each FsInfoTest, and
 * values must be set before Info(). The ShareTest cases use no fakes.
 */
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/fs_info.h"
#include "platform/share.h"
#include "platform/sys.h"
#include "tests/common/test_util.h"

namespace varo::platform {
namespace {

using test::TempDir;

// What the faked statfs reports.
struct FakeFs {
  int64_t magic = 0;
  // Reported as both f_bsize and f_frsize, so these tests cannot tell which of the two is used.
  uint64_t blockSize = 4096;
  uint64_t blocks = 0;
  uint64_t freeBlocks = 0;   // f_bfree
  uint64_t availBlocks = 0;  // f_bavail
  uint64_t files = 0;        // f_files
  uint64_t freeFiles = 0;    // f_ffree
  uint64_t nameMax = 255;    // f_namelen
  // An ordinary user by default, for whom availBlocks counts; the root cases set 0.
  uid_t uid = 1000;
  // The same number stands as "0:41" in the mount table lines and in the uevent path that FakeOpen
  // compares; they have to change together.
  dev_t dev = makedev(0, 41);
  std::string mountinfo;     // what /proc/self/mountinfo reads
  std::string uevent;        // what the device's uevent under /sys reads; "" missing
  std::string reserved;      // what ext4's reserved_clusters of it reads; "" missing
  std::string device;        // what the device reads from byte 1024 on; "" missing
};
FakeFs g_fake;
std::string g_mountinfoFile;
std::string g_ueventFile, g_reservedFile, g_deviceFile;

// The start of an ext4 superblock of 4 KiB blocks, with clusters of 2^`log` blocks
// where `log` is not 0.
std::string Ext4Superblock(unsigned log) {
  std::string super(1024, '\0');
  super[0x18] = 2;  // 1024 << 2
  // Counted like the block size, as a shift of 1024: a `log` of 2 gives 1024 << 4, 16 KiB, which
  // is 4 blocks of 4 KiB.
  super[0x1C] = static_cast<char>(2 + log);
  // The magic 0xEF53 is stored with its low byte first.
  super[0x38] = '\x53';
  super[0x39] = '\xEF';
  if (log) super[0x65] = 0x02;  // bigalloc
  return super;
}

// Ignores the path, so whatever is asked about seems to lie on the faked file system. The casts
// are there because the types of these fields differ between architectures.
int FakeStatfs(const char*, struct statfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_type = static_cast<decltype(st->f_type)>(g_fake.magic);
  st->f_bsize = static_cast<decltype(st->f_bsize)>(g_fake.blockSize);
  st->f_frsize = static_cast<decltype(st->f_frsize)>(g_fake.blockSize);
  st->f_blocks = g_fake.blocks;
  st->f_bfree = g_fake.freeBlocks;
  st->f_bavail = g_fake.availBlocks;
  st->f_files = g_fake.files;
  st->f_ffree = g_fake.freeFiles;
  st->f_namelen = static_cast<decltype(st->f_namelen)>(g_fake.nameMax);
  return 0;
}
int FailingStatfs(const char*, struct statfs*) {
  errno = ENOSYS;
  return -1;
}
uid_t FakeUid() { return g_fake.uid; }
// The real call runs first, so a missing path still fails; only the device number is swapped.
int FakeStat(const char* path, struct stat* st) {
  int result = RealSys().stat(path, st);
  if (result == 0) st->st_dev = g_fake.dev;
  return result;
}
// Paths are compared as whole strings, and others pass unchanged. The name vdb in two of them
// matches the DEVNAME that the tests put into the uevent. Where Info() left a file out, the real
// open fails as it would for a missing one.
int FakeOpen(const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, "/proc/self/mountinfo") == 0) path = g_mountinfoFile.c_str();
  if (std::strcmp(path, "/sys/dev/block/0:41/uevent") == 0) path = g_ueventFile.c_str();
  if (std::strcmp(path, "/sys/fs/ext4/vdb/reserved_clusters") == 0) path = g_reservedFile.c_str();
  if (std::strcmp(path, "/dev/vdb") == 0) path = g_deviceFile.c_str();
  return RealSys().open(path, flags, mode);
}

class FsInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeFs();
    g_mountinfoFile = dir / "mountinfo";
    g_ueventFile = dir / "uevent";
    g_reservedFile = dir / "reserved_clusters";
    g_deviceFile = dir / "vdb";
    Sys().statfs = FakeStatfs;
    Sys().geteuid = FakeUid;
    Sys().stat = FakeStat;
    Sys().open = FakeOpen;
  }
  void TearDown() override { ResetSys(); }
  // Call it again after each change to g_fake, since the files are written only here. The mount
  // table is written even when empty; the other files exist only if they have text.
  FsInfo Info() {
    test::WriteFile(g_mountinfoFile, g_fake.mountinfo);
    // The device holds the superblock at byte 1024.
    const std::string device = g_fake.device.empty() ? std::string() : std::string(1024, '\0') + g_fake.device;
    // The old file is removed first, or a row that wants it missing would read what the row before
    // it left.
    for (const auto& [path, text] :
         {std::pair{g_ueventFile, g_fake.uevent}, {g_reservedFile, g_fake.reserved}, {g_deviceFile, device}}) {
      ::unlink(path.c_str());
      if (!text.empty()) test::WriteFile(path, text);
    }
    return GetFsInfo(dir.Folder());
  }
  TempDir dir;
};

TEST_F(FsInfoTest, FatHoldsFilesOneByteShortOfFourGiBAndItsKindComesFromTheClusterCount) {
  struct Case {
    uint64_t clusters;
    const char* label;
  };
  // FAT is told apart by its number of clusters, passed here as f_blocks. The rows stand on both
  // sides of each limit: 4084 and 4085, 65524 and 65525.
  const Case cases[] = {{2000, "FAT12"}, {4084, "FAT12"}, {4085, "FAT16"}, {65524, "FAT16"}, {65525, "FAT32"},
                        {1000000, "FAT32"}};
  for (const Case& c : cases) {
    g_fake.magic = MSDOS_SUPER_MAGIC;
    g_fake.blockSize = 4096;
    g_fake.blocks = c.clusters;
    g_fake.freeBlocks = 10;
    g_fake.availBlocks = 10;
    const FsInfo info = Info();
    EXPECT_EQ(info.label, c.label) << c.clusters;
    EXPECT_EQ(info.maxFileSize, 0xFFFFFFFFull) << c.clusters;
    EXPECT_TRUE(info.freeKnown);
    EXPECT_EQ(info.freeBytes, 40960u);
  }
}

TEST_F(FsInfoTest, FuseMountsAreToldApartByTheMountTable) {
  // Always comes first and belongs to device 8:1, so the search has to go past a line that does
  // not match.
  const std::string otherLine = "30 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  struct Case {
    std::string line;
    std::string type;
    uint64_t largest;
    bool freeKnown;
  };
  // The type is the word after the lone "-", whose place shifts with the optional fields. If no
  // line has device 0:41, plain "fuse" is left, with no size limit and the free space unknown.
  const Case cases[] = {
      {"46 28 0:41 / /media/usb rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0\n", "fuse.fusefat",
       0xFFFFFFFFull, true},
      // Optional fields before the separator.
      {"46 28 0:41 / /media/usb rw shared:7 master:2 - fuse.fusefat fusefat rw\n", "fuse.fusefat", 0xFFFFFFFFull,
       true},
      {"46 28 0:41 / /mnt/remote rw - fuse.sshfs host:/ rw\n", "fuse.sshfs", UINT64_MAX, false},
      // Another device's line is not this mount's.
      {"46 28 0:42 / /media/usb rw - fuse.fusefat fusefat rw\n", "fuse", UINT64_MAX, false},
      {"", "fuse", UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    g_fake.magic = FUSE_SUPER_MAGIC;
    g_fake.blockSize = 1024;
    g_fake.blocks = 306572;
    g_fake.freeBlocks = 1000;
    g_fake.availBlocks = 1000;
    g_fake.mountinfo = otherLine + c.line;
    const FsInfo info = Info();
    EXPECT_EQ(info.type, c.type) << c.line;
    EXPECT_EQ(info.maxFileSize, c.largest) << c.line;
    EXPECT_EQ(info.freeKnown, c.freeKnown) << c.line;
    if (c.freeKnown) {
      EXPECT_EQ(info.label, "FAT");
      EXPECT_EQ(info.freeBytes, 1024000u);
    }
  }
}

TEST_F(FsInfoTest, FreeSpaceIsTrustedOnlyWhereNewDataTakesWhatItSays) {
  struct Case {
    int64_t magic;
    const char* type;
    bool freeKnown;
  };
  const Case cases[] = {{EXT4_SUPER_MAGIC, "ext4", true},   {XFS_SUPER_MAGIC, "xfs", true},
                        {TMPFS_MAGIC, "tmpfs", true},       {BTRFS_SUPER_MAGIC, "btrfs", false},
                        {OVERLAYFS_SUPER_MAGIC, "overlay", false}, {0x12345678, "", false}};
  for (const Case& c : cases) {
    g_fake.magic = c.magic;
    // 100 blocks are free but only 80 are open to users, so an ordinary user must see 80 * 4096
    // bytes; the 20 between them matter in the root cases.
    g_fake.blocks = 1000;
    g_fake.freeBlocks = 100;
    g_fake.availBlocks = 80;
    const FsInfo info = Info();
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.freeKnown, c.freeKnown) << c.type;
    EXPECT_EQ(info.maxFileSize, UINT64_MAX) << c.type;
    EXPECT_EQ(info.blockSize, 4096u) << c.type;
    if (c.freeKnown) {
      EXPECT_EQ(info.freeBytes, 80u * 4096) << c.type;  // less what is kept for root
    }
  }
  // Root may fill what is kept back for it, but not what ext4 keeps back from everyone;
  // where that cannot be read, no more than any user.
  struct RootCase {
    int64_t magic;
    const char* uevent;
    const char* reserved;
    // Not a const char* like the others: the superblock starts with zero bytes, at which a C
    // string would end.
    std::string device;
    uint64_t freeBlocks;
  };
  const std::string plain = Ext4Superblock(0);
  // What ext4 holds back is counted in clusters and comes off the 100 free blocks: 12 leaves 88,
  // and so does 3 with clusters of 4 blocks. 30 would leave 70, less than a user's 80, so 80
  // stands.
  const RootCase rootCases[] = {
      {EXT4_SUPER_MAGIC, "MAJOR=0\nMINOR=41\nDEVNAME=vdb\nDEVTYPE=disk\n", "12\n", plain, 88},
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "0\n", plain, 100},
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "3\n", Ext4Superblock(2), 88},  // clusters of 4 blocks
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "", plain, 80},
      {EXT4_SUPER_MAGIC, "", "12\n", plain, 80},
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "12\n", "", 80},  // the cluster unknown
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "12\n", std::string(1024, 'x'), 80},
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "12x\n", plain, 80},
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "150\n", plain, 80},  // more than is free
      {EXT4_SUPER_MAGIC, "DEVNAME=vdb\n", "30\n", plain, 80},   // never less than a user's figure
      {XFS_SUPER_MAGIC, "", "", "", 100},
  };
  // The block counts of 1000, 100 and 80 are still those set in the loop above; only the fields
  // named here change.
  for (const RootCase& c : rootCases) {
    g_fake.magic = c.magic;
    g_fake.uid = 0;
    g_fake.uevent = c.uevent;
    g_fake.reserved = c.reserved;
    g_fake.device = c.device;
    EXPECT_EQ(Info().freeBytes, c.freeBlocks * 4096) << c.uevent << " " << c.reserved << " " << c.device.size();
  }
  // Nothing known, nothing refused.
  Sys().statfs = FailingStatfs;
  const FsInfo none = Info();
  EXPECT_FALSE(none.freeKnown);
  EXPECT_EQ(none.maxFileSize, UINT64_MAX);
  // Zero means unknown, and ShareableHead shares nothing for such a block size.
  EXPECT_EQ(none.blockSize, 0u);
}

TEST_F(FsInfoTest, FilesNamesAndHolesAsTheFileSystemKeepsThem) {
  struct Case {
    int64_t magic;
    uint64_t files;
    bool filesKnown, keepsHoles, foldersTakeBlocks;
  };
  const Case cases[] = {
      {EXT4_SUPER_MAGIC, 5000, true, true, true},   {TMPFS_MAGIC, 5000, true, true, false},
      {TMPFS_MAGIC, 0, false, true, false},         // no inode limit
      {MSDOS_SUPER_MAGIC, 5000, false, false, true}, // FAT reports no inodes of its own
      {BTRFS_SUPER_MAGIC, 5000, false, true, true},
  };
  for (const Case& c : cases) {
    g_fake.magic = c.magic;
    g_fake.blocks = 1000;
    g_fake.freeBlocks = g_fake.availBlocks = 100;
    g_fake.files = c.files;
    // Given in every row, even where the count is not to be believed; there freeFiles must come
    // out as 0 and not as 70.
    g_fake.freeFiles = 70;
    // Differs from the default of 255, so a fixed answer would not pass.
    g_fake.nameMax = 143;
    const FsInfo info = Info();
    SCOPED_TRACE(info.type + " " + std::to_string(c.files));
    EXPECT_EQ(info.filesKnown, c.filesKnown);
    EXPECT_EQ(info.freeFiles, c.filesKnown ? 70u : 0u);
    EXPECT_EQ(info.keepsHoles, c.keepsHoles);
    EXPECT_EQ(info.foldersTakeBlocks, c.foldersTakeBlocks);
    EXPECT_EQ(info.nameMax, 143u);
  }
  // A free figure larger than the volume says nothing.
  g_fake.magic = EXT4_SUPER_MAGIC;
  // One block more than the 1000 of the volume, which is still set from the loop.
  g_fake.freeBlocks = g_fake.availBlocks = 1001;
  EXPECT_FALSE(Info().freeKnown);
}

TEST(ShareTest, OnlyRangesOnBlockBoundariesAreShared) {
  struct Case {
    uint64_t inOffset, outOffset, length;
    bool endsBoth;
    uint64_t expected;
  };
  // 10000 is two blocks of 4096 and 1808 bytes over, so 8192 can be shared. 1457152 is 355 blocks
  // and 3072 bytes, so an offset there lies inside a block and nothing is shared, even where the
  // range ends both files.
  const Case cases[] = {
      {0, 0, 8192, false, 8192},                 // whole blocks
      {0, 8192, 10000, false, 8192},             // the partial last block is copied
      {0, 8192, 10000, true, 10000},             // unless it ends both files
      {0, 1457152, 1457152, false, 0},           // after an unaligned fragment
      {1457152, 0, 1457152, true, 0},            // from an unaligned place in the source
      {4096, 0, 100, false, 0},                  // less than one block
      {0, 0, 100, true, 100},
      {0, 0, 4096, false, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareableHead(c.inOffset, c.outOffset, c.length, c.endsBoth, 4096), c.expected)
        << c.inOffset << " " << c.outOffset << " " << c.length;
  }
  EXPECT_EQ(ShareableHead(0, 0, 8192, false, 0), 0u);  // block size unknown
}

TEST(ShareTest, TryingToShareIntoAFolderLeavesNothingThere) {
  TempDir dir;
  test::WriteFile(dir / "source", test::Pattern(10000));
  // What this folder's file system answers is its own affair; only the outcome of trying counts.
  const bool can = CanShareInto(dir / "source", dir.Folder(), 4096);
  int in = ::open((dir / "source").c_str(), O_RDONLY);
  int out = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // Trying for real on the same folder must agree with the forecast, whichever way it went.
  EXPECT_EQ(ShareRange(in, 0, out, 0, 4096) == ShareStatus::Shared, can);
  ::close(in);
  ::close(out);
  // "copy" was made by this test, so anything else beside the source would be left over from
  // CanShareInto.
  EXPECT_EQ(test::List(dir.Path()), (std::vector<std::string>{"copy", "source"}));
  EXPECT_FALSE(CanShareInto(dir / "missing", dir.Folder(), 4096));
  EXPECT_FALSE(CanShareInto(dir / "source", dir / "no-such-folder/", 4096));
}

}  // namespace
}  // namespace varo::platform
