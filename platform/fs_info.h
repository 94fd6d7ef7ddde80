#pragma once
// What the file system under a folder can hold: its largest file, and its free space
// where that figure can be trusted.
#include <cstdint>
#include <string>

namespace varo::platform {

struct FsInfo {
  std::string type;                  // as the mount table ("xfs", "fuse.fusefat") or the volume ("NTFS")
                                     // names it; "" unknown
  std::string label;                 // for messages ("FAT32"); "" when there is nothing to say
  uint64_t maxFileSize = UINT64_MAX; // largest file it holds; UINT64_MAX when no limit is known
  uint64_t blockSize = 0;            // unit of its allocation; 0 unknown
  bool keepsPermissions = true;      // false where files have no permission bits of their own (FAT)
  // Free space for this process. Known only where a write of n new bytes takes about
  // n bytes: not where data may be compressed or shared behind our back.
  bool freeKnown = false;
  uint64_t freeBytes = 0;
};

// Facts about the file system that holds `folder` (empty: the current folder). Where
// nothing can be found out, everything stays unknown and nothing is refused on it.
FsInfo GetFsInfo(const std::string& folder);

}  // namespace varo::platform
