// The file systems the dialog tests pretend to write to, as statfs reports them.
#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstring>

#include "tests/ui/ui_fixture.h"

namespace varo::test {

void SeeAFatStick() {
  platform::Sys().statfs = [](const char*, struct statfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_type = MSDOS_SUPER_MAGIC;
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = 1000000;
    st->f_bfree = st->f_bavail = (64ull << 30) / 4096;
    return 0;
  };
}

void SeeASmallDisk() {
  platform::Sys().statfs = [](const char*, struct statfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_type = EXT4_SUPER_MAGIC;
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = 1000000;
    st->f_bfree = st->f_bavail = (3ull << 20 | 1ull << 19) / 4096;
    return 0;
  };
}

}  // namespace varo::test
