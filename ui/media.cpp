#include "ui/media.h"

#include "ui/figures.h"

namespace varo {

// Disc figures are what the discs are sold as, which their sectors exceed by more than a
// file system takes (a DVD+R holds 2,295,104 sectors of 2,048 bytes); in megabytes they
// are rounded down to the three decimals the size field shows. A FAT32 file is at most
// 4 GiB less one byte, which only bytes say exactly. A mail server's 25 MB counts the
// message, whose attachment base64 makes a third larger and its line breaks more: 17 MiB
// leaves room for the rest of it.
const Medium kMedia[] = {
    {"fat32", "FAT32 stick (4 GiB less 1 byte)", 4294967295ull, "4294967295", UNIT_BYTE},
    {"cd", "CD (700 MB)", 734003200ull, "700", UNIT_MEGABYTE},
    {"dvd", "DVD (4.7 GB)", 4700000000ull, "4482.269", UNIT_MEGABYTE},
    {"dvd-dl", "DVD DL (8.5 GB)", 8500000000ull, "8106.231", UNIT_MEGABYTE},
    {"bd25", "BD (25 GB)", 25000000000ull, "23841.857", UNIT_MEGABYTE},
    {"mail", "E-mail attachment (25 MB message)", 17825792ull, "17", UNIT_MEGABYTE},
    {"floppy", "Floppy 1.44 MB", static_cast<uint64_t>(FLOPPY_SIZE), "1", UNIT_FLOPPY},
};
const unsigned kMediaCount = sizeof kMedia / sizeof kMedia[0];

const Medium* MediumNamed(const std::string& name) {
  for (const Medium& medium : kMedia) {
    const std::string own = medium.name;
    if (own.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < own.size() && same; ++i) same = own[i] == (name[i] >= 'A' && name[i] <= 'Z' ? name[i] | 0x20 : name[i]);
    if (same) return &medium;
  }
  return nullptr;
}

}  // namespace varo
