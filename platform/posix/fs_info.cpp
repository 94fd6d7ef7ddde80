#include "platform/fs_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/sys.h"

namespace varo::platform {
namespace {

constexpr uint64_t kFatLargestFile = 0xFFFFFFFFull;  // the directory entry's 32-bit length
constexpr int64_t kFuseMagic = 0x65735546;
constexpr int64_t kMsdosMagic = 0x4d44;
constexpr int64_t kExfatMagic = 0x2011BAB0;

constexpr int64_t kExt4Magic = 0xEF53;
constexpr int64_t kTmpfsMagic = 0x01021994;
constexpr int64_t kRamfsMagic = 0x858458f6;

struct KnownType {
  int64_t magic;
  const char* type;
  bool freeKnown;
  bool filesKnown;  // its count of free inodes limits new files
};

// File systems whose free figure is what new data will take. The others (btrfs, zfs,
// bcachefs compress or share data; network and FUSE ones report what they like) are not
// refused on it. FAT reports no inodes; it runs out of clusters instead.
constexpr KnownType kTypes[] = {
    {kExt4Magic, "ext4", true, true},           {0x58465342, "xfs", true, true},
    {kMsdosMagic, "vfat", true, false},     {kExfatMagic, "exfat", true, false},
    {kTmpfsMagic, "tmpfs", true, true},     {0x3153464a, "jfs", true, true},
    {0x9123683E, "btrfs", false, false},    {0x2fc12fc1, "zfs", false, false},
    {0xca451a4e, "bcachefs", false, false}, {0xF2F52010, "f2fs", false, false},
    {0x794c7630, "overlay", false, false},  {0x6969, "nfs", false, false},
    {kRamfsMagic, "ramfs", false, false},   {kFuseMagic, "fuse", false, false},
};

// FUSE mounts named in the mount table that keep FAT's limit.
constexpr const char* kFuseFatTypes[] = {"fuse.fusefat", "fuse.fatfs", "fuse.dosfs"};

// The type the mount table gives the mount of device `dev`; "" when it cannot be read.
std::string MountTypeOf(dev_t dev) {
  int fd = Sys().open("/proc/self/mountinfo", O_RDONLY, 0);
  if (fd < 0) return {};
  std::string table;
  char buffer[16384];
  for (;;) {
    ssize_t n = Sys().read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    table.append(buffer, static_cast<size_t>(n));
  }
  Sys().close(fd);
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%u:%u", ::major(dev), ::minor(dev));
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    // "36 35 98:0 /root /mount/point options [optional fields] - type source super-options"
    std::istringstream fields(line);
    std::string id, parent, device, field;
    if (!(fields >> id >> parent >> device) || device != wanted) continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (fields >> type) return type;
  }
  return {};
}

// The whole of a small file under /sys or /proc; "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t n = Sys().read(fd, buffer, sizeof buffer);
  Sys().close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Blocks to each cluster of the ext4 on device `name` (more than one where it was made
// with bigalloc), from its superblock; 0 when that cannot be read.
uint64_t Ext4BlocksPerCluster(const std::string& name) {
  const int fd = Sys().open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return 0;
  unsigned char super[1024];
  const ssize_t n = Sys().pread(fd, super, sizeof super, 1024);
  Sys().close(fd);
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(super[at]) | static_cast<uint32_t>(super[at + 1]) << 8 |
           static_cast<uint32_t>(super[at + 2]) << 16 | static_cast<uint32_t>(super[at + 3]) << 24;
  };
  if (n != static_cast<ssize_t>(sizeof super) || (super[0x38] | super[0x39] << 8) != 0xEF53) return 0;
  constexpr uint32_t kBigalloc = 0x200;  // in the read-only compatible features
  if (!(le32(0x64) & kBigalloc)) return 1;
  const uint32_t block = le32(0x18), cluster = le32(0x1C);
  return cluster >= block && cluster - block < 32 ? uint64_t{1} << (cluster - block) : 0;
}

// The blocks ext4 keeps back from every allocation, root's included, of the file system
// on device `dev`; false when its figure cannot be read.
bool Ext4ReservedBlocks(dev_t dev, uint64_t& blocks) {
  // ext4 names its folder under /sys/fs/ext4 after the device, as its uevent does.
  const std::string uevent =
      ReadSmallFile("/sys/dev/block/" + std::to_string(::major(dev)) + ":" + std::to_string(::minor(dev)) + "/uevent");
  const size_t at = uevent.find("DEVNAME=");
  if (at == std::string::npos) return false;
  const size_t start = at + 8, end = uevent.find('\n', start);
  const std::string name = uevent.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  const std::string text = ReadSmallFile("/sys/fs/ext4/" + name + "/reserved_clusters");
  size_t digits = 0;
  uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 19; ++digits)
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
  if (digits == 0 || (digits < text.size() && text[digits] != '\n')) return false;
  const uint64_t perCluster = Ext4BlocksPerCluster(name);
  if (perCluster == 0 || value > UINT64_MAX / perCluster) return false;
  blocks = value * perCluster;
  return true;
}

std::string FatLabel(uint64_t clusters) {
  // The cluster count is what tells the three apart.
  if (clusters == 0) return "FAT";
  return clusters < 4085 ? "FAT12" : clusters < 65525 ? "FAT16" : "FAT32";
}

}  // namespace

FsInfo GetFsInfo(const std::string& folder) {
  FsInfo info;
  const std::string path = folder.empty() ? std::string(".") : folder;
  struct statfs fs {};
  if (Sys().statfs(path.c_str(), &fs) != 0) return info;
  const int64_t magic = static_cast<int64_t>(fs.f_type);
  const KnownType* known = nullptr;
  for (const KnownType& entry : kTypes) {
    if (entry.magic == magic) known = &entry;
  }
  info.blockSize = fs.f_bsize > 0 ? static_cast<uint64_t>(fs.f_bsize) : 0;
  info.nameMax = fs.f_namelen > 0 ? static_cast<uint64_t>(fs.f_namelen) : 0;
  if (!known) return info;
  info.type = known->type;
  const uint64_t unit = fs.f_frsize > 0 ? static_cast<uint64_t>(fs.f_frsize) : info.blockSize;
  // Root may also fill the blocks kept back for it, but on ext4 not the clusters kept
  // back from everyone, which its free figure counts: where these cannot be read, root
  // is given what any user may take. More free than there is says nothing (FAT through
  // FUSE, where the FAT keeps no count of its free clusters).
  uint64_t freeBlocks = fs.f_bavail;
  if (Sys().geteuid() == 0) {
    freeBlocks = fs.f_bfree;
    if (magic == kExt4Magic) {
      struct stat st {};
      uint64_t reserved = 0;
      const bool read = Sys().stat(path.c_str(), &st) == 0 && Ext4ReservedBlocks(st.st_dev, reserved);
      freeBlocks = read && reserved < fs.f_bfree ? std::max<uint64_t>(fs.f_bfree - reserved, fs.f_bavail) : fs.f_bavail;
    }
  }
  const bool sane = fs.f_blocks > 0 && freeBlocks <= fs.f_blocks;
  info.freeKnown = known->freeKnown && unit > 0 && sane;
  info.freeBytes = info.freeKnown ? freeBlocks * unit : 0;
  // No inode count (a tmpfs without a limit reports none) limits nothing.
  info.filesKnown = known->filesKnown && fs.f_files > 0;
  info.freeFiles = info.filesKnown ? static_cast<uint64_t>(fs.f_ffree) : 0;
  info.foldersTakeBlocks = magic != kTmpfsMagic && magic != kRamfsMagic;

  if (magic == kMsdosMagic || magic == kExfatMagic) {
    info.keepsPermissions = false;
    info.keepsHoles = false;
  }
  if (magic == kMsdosMagic) {
    info.maxFileSize = kFatLargestFile;
    info.label = FatLabel(static_cast<uint64_t>(fs.f_blocks));
  } else if (magic == kFuseMagic) {
    struct stat st {};
    if (Sys().stat(path.c_str(), &st) == 0) {
      const std::string type = MountTypeOf(st.st_dev);
      if (!type.empty()) info.type = type;
      for (const char* fat : kFuseFatTypes) {
        if (type == fat) {
          // Its free figure is the FAT's own count of free clusters.
          info.maxFileSize = kFatLargestFile;
          info.label = "FAT";
          info.keepsPermissions = false;
          info.keepsHoles = false;
          info.fullAsNotPermitted = true;
          info.freeKnown = unit > 0 && sane;
          info.freeBytes = info.freeKnown ? freeBlocks * unit : 0;
        }
      }
    }
  }
  return info;
}

uint64_t NameLength(const std::string& name) { return name.size(); }

const char* NameUnits() { return "bytes"; }

}  // namespace varo::platform
