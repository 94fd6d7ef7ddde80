#pragma once
// Fragment names: "<file name>.@<hex index>", and the set's checksum list
// "<file name>.@sha256". The one place that reads such a name.
#include <cstdint>
#include <string>

namespace varo {

inline constexpr char kListSuffix[] = "sha256";
inline constexpr char kLockSuffix[] = "lock";

struct FragmentName {
  std::string folder;       // up to and including the last separator; empty without one
  std::string file;         // the last component
  bool marked = false;      // the file name holds ".@": it is taken for a fragment
  bool suffixed = false;    // its last '.' is followed directly by '@': a suffix to strip
  std::string base;         // the file name without that suffix (the whole name without one)
  std::string suffix;       // what follows ".@"
  bool indexed = false;     // the suffix is an index as the split writes it
  uint64_t index = 0;
  bool list = false;        // the suffix names the checksum list
};

// Looks at the last component of `path` only: a folder's ".@" means nothing.
FragmentName ParseFragmentName(const std::string& path);

// "<base>.@<index in lower-case hex>".
std::string FragmentFileName(const std::string& base, uint64_t index);
// "<base>.@sha256".
std::string ListFileName(const std::string& base);
// "<base>.@lock": the file on which a run holds the set's lock; not indexed, so never
// taken for a fragment of the set.
std::string LockFileName(const std::string& base);

}  // namespace varo
