// The volumes the dialog tests pretend to write to, as the volume queries report them.
#include <cstring>

#include "tests/ui/ui_fixture.h"

namespace varo::test {

namespace {
int Volume(platform::StatFs* st, const char* type, uint64_t freeBytes) {
  *st = platform::StatFs{};
  std::strncpy(st->type, type, sizeof st->type - 1);
  st->freeBytes = freeBytes;
  st->totalBytes = 4096ull * 1000000;
  st->clusterSize = 4096;
  st->maxComponent = 255;
  return 0;
}
}  // namespace

void SeeAFatStick() {
  platform::Sys().statfs = [](const char*, platform::StatFs* st) { return Volume(st, "FAT32", 64ull << 30); };
}

void SeeASmallDisk() {
  platform::Sys().statfs = [](const char*, platform::StatFs* st) {
    return Volume(st, "NTFS", 3ull << 20 | 1ull << 19);
  };
}

}  // namespace varo::test
