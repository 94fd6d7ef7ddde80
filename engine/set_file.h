#pragma once
// A file a split writes beside its fragments, after them: the checksum list and the
// recovery files. Below both the plan, which checks their names and room, and the
// recovery data, which says what its files will be.
#include <cstdint>
#include <string>

namespace varo {

struct SetFile {
  std::string name;  // in the destination folder
  uint64_t length = 0;
};

}  // namespace varo
