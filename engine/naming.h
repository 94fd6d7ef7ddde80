#pragma once
// Fragment names: "<file name>.@<hex index>", and the set's checksum list
// "<file name>.@sha256". The one place that reads such a name.
#include <cstdint>
#include <string>

namespace varo {

inline constexpr char kListSuffix[] = "sha256";
inline constexpr char kLockSuffix[] = "lock";
inline constexpr char kInPlaceSuffix[] = "joining";
inline constexpr char kJournalSuffix[] = "journal";
inline constexpr char kPendingSuffix[] = "pending";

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
  bool recovery = false;    // a recovery file of the set: "<base>.@.par2", "<base>.@.vol00+08.par2"
};

// Looks at the last component of `path` only: a folder's ".@" means nothing.
FragmentName ParseFragmentName(const std::string& path);

// "<base>.@<index in lower-case hex>".
std::string FragmentFileName(const std::string& base, uint64_t index);
// "<base>.@sha256".
std::string ListFileName(const std::string& base);
// The recovery files: the index "<base>.@.par2" and the volumes
// "<base>.@.vol<first>+<count>.par2", numbers as wide as the largest of `total`.
std::string RecoveryIndexFileName(const std::string& base);
std::string RecoveryVolumeFileName(const std::string& base, uint32_t first, uint32_t count, uint32_t total);
// Whether `file` (no folder) is a recovery file of the set `base`.
bool IsRecoveryFileName(const std::string& file, const std::string& base);
// "<base>.@lock": the file on which a run holds the set's lock; not indexed, so never
// taken for a fragment of the set.
std::string LockFileName(const std::string& base);
// "<base>.@joining": the file a join in place grows from fragment 0, holding the
// fragments already taken in (and removed) until it takes the joined file's name. Not
// indexed, so never taken for a fragment; not hidden, so that whoever looks into the
// folder of an interrupted join sees where the data went.
std::string InPlaceFileName(const std::string& base);
// "<base>.@journal": what an interrupted split or join leaves for its resume
// (engine/journal.h); "<base>.@pending": the file it keeps for it under way, a split's
// fragment 0 (named last) or a join's output. Neither is indexed.
std::string JournalFileName(const std::string& base);
std::string PendingFileName(const std::string& base);

}  // namespace varo
