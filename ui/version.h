/*
 * Compile-time strings that name and describe the program, defined inline so that several source
 * files can include them.
 */
#pragma once
// The program's version facts.

namespace varo::version {

inline constexpr char kProductName[] = "Varo";
inline constexpr char kProductVersion[] = "2.1.0.1";
inline constexpr char kFileVersion[] = "1.0.0.1";
inline constexpr char kDescription[] = "Powerful & easy file splitter utility.";
inline constexpr char kInternalName[] = "varo";

}  // namespace varo::version
