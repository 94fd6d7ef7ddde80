#pragma once
// Files in a temporary folder as the dialog tests make and check them, here with the
// native names of a POSIX system.
#include <filesystem>
#include <string>

#include "tests/common/test_util.h"

namespace varo::test {

inline constexpr char kSep = '/';
// Whether two names that differ only in letter case name the same file.
inline constexpr bool kNamesIgnoreCase = false;

}  // namespace varo::test
