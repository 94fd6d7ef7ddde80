/*
 * Tells whether two file ranges lie on the same physical blocks, as they do after extents were
 * shared. Runs asks the kernel for each range's extents and SameBlocks walks both lists in step,
 * comparing physical positions. Doubt counts as a no: false also means that the layout could not
 * be established.
 */
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/share.h"

namespace varo::platform {
namespace {

struct Run {
  uint64_t logical, physical, length;
};

// The blocks under [offset, offset + length) of `fd`, its dirty pages written back first;
// false where any of it is not plainly data on the medium (a hole, data not yet placed,
// compressed, inline) or the system cannot tell.
bool Runs(int fd, uint64_t offset, uint64_t length, std::vector<Run>& runs) {
  constexpr unsigned kBatch = 32;
  constexpr uint32_t kNotPlain = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                 FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                                 FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
  // Made of uint64_t so that the fiemap header and its extent array are suitably aligned.
  std::vector<uint64_t> storage((sizeof(fiemap) + kBatch * sizeof(fiemap_extent)) / sizeof(uint64_t) + 1);
  const uint64_t end = offset + length;
  for (uint64_t at = offset; at < end;) {
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    std::memset(map, 0, sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    map->fm_start = at;
    map->fm_length = end - at;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (uint32_t i = 0; i < map->fm_mapped_extents && at < end; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      // An extent that starts beyond `at` means a hole lies before it.
      if ((e.fe_flags & kNotPlain) || e.fe_logical > at) return false;
      const uint64_t stop = std::min<uint64_t>(e.fe_logical + e.fe_length, end);
      if (stop <= at) continue;
      // The first extent may begin before the range: for logical 0, physical 81920 and `at` 4096,
      // the run starts at physical 86016.
      runs.push_back({at, e.fe_physical + (at - e.fe_logical), stop - at});
      at = stop;
      // Nothing is mapped after the file's last extent, so the rest of the range has no blocks to
      // compare.
      if ((e.fe_flags & FIEMAP_EXTENT_LAST) && at < end) return false;
    }
  }
  return true;
}

}  // namespace

bool SameBlocks(int a, uint64_t aOffset, int b, uint64_t bOffset, uint64_t length) {
  std::vector<Run> ra, rb;
  if (!Runs(a, aOffset, length, ra) || !Runs(b, bOffset, length, rb)) return false;
  size_t i = 0, j = 0;
  // The two files may be cut into extents differently: one run of 12 KiB against runs of 4 and 8
  // KiB is compared at x = 0 and x = 4096. Each step ends where the shorter remainder does. An
  // empty range counts as the same.
  for (uint64_t x = 0; x < length;) {
    while (i < ra.size() && ra[i].logical + ra[i].length <= aOffset + x) ++i;
    while (j < rb.size() && rb[j].logical + rb[j].length <= bOffset + x) ++j;
    if (i == ra.size() || j == rb.size()) return false;
    const uint64_t inA = aOffset + x - ra[i].logical, inB = bOffset + x - rb[j].logical;
    if (ra[i].physical + inA != rb[j].physical + inB) return false;
    x += std::min(ra[i].length - inA, rb[j].length - inB);
  }
  return true;
}

}  // namespace varo::platform
