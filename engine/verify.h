#pragma once
// Checks a set against its checksum list without writing anything.
#include <string>
#include <vector>

namespace varo {

constexpr int VERIFY_INTACT = 0;       // every listed fragment present and intact
constexpr int VERIFY_DAMAGED = 1;      // one or more missing or damaged
constexpr int VERIFY_NO_LIST = 2;      // no list, or it cannot be read or is malformed

// `fragment` is any one fragment of the set, or its list. One line per missing or
// damaged fragment, then a summary line; `width` fragments are hashed at once
// (0: as many as there are cores, up to 8).
int VerifySet(const std::string& fragment, unsigned width, std::vector<std::string>& lines);

}  // namespace varo
