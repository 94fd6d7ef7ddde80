#pragma once
// Part sizes of common media: the window menu's submenu and the command line's size
// names read this one table.
#include <cstdint>
#include <string>

namespace varo {

struct Medium {
  const char* name;      // on the command line: varo FILE FOLDER dvd
  const char* menuText;  // in the window menu
  // What one part may hold at most: the figure and unit below never ask for more.
  uint64_t capacity;
  const char* figure;    // filled into the size field
  int unit;              // the unit list's index
};

// In the order the menu shows them.
extern const Medium kMedia[];
extern const unsigned kMediaCount;

// The medium of a command-line name, in either case; null for none.
const Medium* MediumNamed(const std::string& name);

}  // namespace varo
