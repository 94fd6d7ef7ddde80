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
  bool keepsHoles = true;            // false where a file takes its whole length on disk (FAT)
  bool foldersTakeBlocks = true;     // false where folders live in memory only (tmpfs)
  uint64_t nameMax = 0;              // longest file name, counted by NameLength; 0 unknown
  // A write that finds no room fails with EPERM there (FAT through FUSE).
  bool fullAsNotPermitted = false;
  // Free space for this process. Known only where a write of n new bytes takes about
  // n bytes: not where data may be compressed or shared behind our back.
  bool freeKnown = false;
  uint64_t freeBytes = 0;
  // Files that can still be made, where that number limits them (inodes).
  bool filesKnown = false;
  uint64_t freeFiles = 0;
};

// Facts about the file system that holds `folder` (empty: the current folder). Where
// nothing can be found out, everything stays unknown and nothing is refused on it.
FsInfo GetFsInfo(const std::string& folder);

// A file name's length as its file system counts it against nameMax: in bytes on Linux,
// in UTF-16 units on Windows; and the word for those units, for messages.
uint64_t NameLength(const std::string& name);
const char* NameUnits();

}  // namespace varo::platform
