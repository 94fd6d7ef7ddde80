#include "platform/fs_info.h"

#include <cstring>

#include "platform/sys.h"
#include "platform/win32/text.h"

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
  info.nameMax = fs.maxComponent;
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
  if (known->fat || info.type == "exFAT") info.keepsHoles = false;
  // A share reports what its server likes, whatever it calls itself; a compressed folder
  // takes less than the data.
  info.freeKnown = known->freeKnown && !fs.remote && !fs.compressed && fs.totalBytes > 0;
  info.freeBytes = info.freeKnown ? fs.freeBytes : 0;
  return info;
}

uint64_t NameLength(const std::string& name) {
  std::wstring wide;
  // Bytes that are not UTF-8 cannot name a file here at all; their count is an upper bound.
  return win32::Widen(name, wide) ? wide.size() : name.size();
}

const char* NameUnits() { return "characters"; }

}  // namespace varo::platform
