#include "platform/fs_info.h"

#include <cstring>

#include "platform/sys.h"

namespace varo::platform {
namespace {

constexpr uint64_t kFatLargestFile = 0xFFFFFFFFull;  // the directory entry's 32-bit length

struct KnownType {
  const char* name;  // as the volume names its file system
  bool fat;
  bool freeKnown;
};

// File systems whose free figure is what new data will take. ReFS shares and
// deduplicates blocks; others are not refused on it.
constexpr KnownType kTypes[] = {
    {"NTFS", false, true},  {"exFAT", false, true}, {"FAT32", true, true},
    {"FAT", true, true},    {"FAT16", true, true},  {"FAT12", true, true},
    {"ReFS", false, false},
};

}  // namespace

FsInfo GetFsInfo(const std::string& folder) {
  FsInfo info;
  StatFs fs {};
  if (Sys().statfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return info;
  info.blockSize = fs.clusterSize;
  info.type = std::string(fs.type, strnlen(fs.type, sizeof fs.type));
  const KnownType* known = nullptr;
  for (const KnownType& entry : kTypes) {
    if (info.type == entry.name) known = &entry;
  }
  if (!known) return info;
  if (known->fat) {
    info.maxFileSize = kFatLargestFile;
    info.label = info.type;
  }
  // A share reports what its server likes, whatever it calls itself; a compressed folder
  // takes less than the data.
  info.freeKnown = known->freeKnown && !fs.remote && !fs.compressed && fs.totalBytes > 0;
  info.freeBytes = info.freeKnown ? fs.freeBytes : 0;
  return info;
}

}  // namespace varo::platform
