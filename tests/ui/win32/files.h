#pragma once
// Files in a temporary folder as the dialog tests make and check them, here with the wide
// names of Windows (std::filesystem would take a narrow name in the ANSI code page).
#include <filesystem>
#include <string>

// The window layer's header first: it takes back the names of the system's headers that
// the program uses.
#include "window/win32/win32.h"
#include "tests/platform/win32/win32_test_util.h"

namespace varo::test {

inline constexpr char kSep = '\\';
// Whether two names that differ only in letter case name the same file.
inline constexpr bool kNamesIgnoreCase = true;

}  // namespace varo::test
