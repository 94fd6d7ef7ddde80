#pragma once
// What the file system under a folder can hold: its largest file, its free space and
// whether that figure can be trusted, and whether it shares extents between files.
#include <cstdint>
#include <string>

namespace varo::platform {

struct FsInfo {
  std::string type;                  // as the mount table names it ("xfs", "fuse.fusefat"); "" unknown
  std::string label;                 // for messages ("FAT32"); "" when there is nothing to say
  uint64_t maxFileSize = UINT64_MAX; // largest file it holds; UINT64_MAX when no limit is known
  uint64_t blockSize = 0;            // unit of its allocation; 0 unknown
  // Free space for this process. Known only where a write of n new bytes takes about
  // n bytes: not where data may be compressed or shared behind our back.
  bool freeKnown = false;
  uint64_t freeBytes = 0;
};

// Facts about the file system that holds `folder` (empty: the current folder). Where
// nothing can be found out, everything stays unknown and nothing is refused on it.
FsInfo GetFsInfo(const std::string& folder);

enum class ShareStatus { Shared, NotSupported, Failed };

// Makes [outOffset, outOffset + length) of `out` use the very extents of that range of
// `in`. Offsets must be block-aligned; `length` too, unless the range ends where `in`
// does. NotSupported where the file systems cannot share these ranges, so that callers
// find out by trying; *error gets errno for either failure.
ShareStatus ShareRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length,
                       int* error = nullptr);

// Whether a file made in `folder` can share extents with `source`: tried with the first
// block of `source` and a temporary file that is removed again.
bool CanShareInto(const std::string& source, const std::string& folder, uint64_t blockSize);

}  // namespace varo::platform
