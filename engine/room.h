#pragma once
// What the destination can hold, checked before a split or a join writes a byte.
#include <cstdint>
#include <string>
#include <vector>

namespace varo {

struct Refusal {
  int code = 0;      // a code of engine/exit_codes.h; 0 when nothing stands in the way
  std::string text;  // the failure text, as the worker would end with it
  explicit operator bool() const { return code != 0; }
};

// For the dialog, before it starts anything: the refusal the worker would end with at
// once, same code and text. None where nothing can be told in advance (an unreadable
// source or a missing fragment, which the worker reports itself; free space that the
// file system cannot vouch for).
Refusal SpillRefusal(const std::string& source, const std::string& folder, uint64_t partSize);
Refusal BuildRefusal(const std::string& fragment, const std::string& folder);
// The same for the dialog's start: `kind` is OP_SPILL (with `partSize`) or OP_BUILD.
Refusal StartRefusal(int kind, const std::string& source, const std::string& folder, uint64_t partSize);

// The split's check: `length` and `allocated` (bytes on disk) of the source, the part
// size (at least 1), and the fragment name without its suffix.
Refusal CheckSpillRoom(const std::string& source, const std::string& folder, const std::string& bareName,
                       uint64_t length, uint64_t allocated, uint64_t partSize);

struct JoinPiece {
  uint64_t length = 0;
  uint64_t allocated = 0;  // bytes on disk
};

// How the join writes its output.
struct JoinPlan {
  bool share = false;            // the destination shares extents with the fragments
  std::vector<uint64_t> shared;  // per fragment: how many of its first bytes are shared
  uint64_t copied = 0;           // bytes that are copied, not shared
};

struct MemberSet;
// Archive volumes that concatenation does not rebuild (RAR, spanned ZIP), told by the
// first member of a set cut by another tool; `sevenZip` set for 7-Zip volumes.
Refusal ArchiveRefusal(const MemberSet& set, bool* sevenZip = nullptr);

// The join's check and plan, for fragments `pieces` of which `first` is fragment 0,
// into `output` in `folder`.
Refusal PlanJoin(const std::string& first, const std::string& folder, const std::string& output,
                 const std::vector<JoinPiece>& pieces, JoinPlan& plan);

}  // namespace varo
