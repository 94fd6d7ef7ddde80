#pragma once
// The packets of the recovery files beside a set, found wherever damage left them, and
// the consistent versions they make: packets of one file belong together, and files whose
// descriptions or slice checksums contradict each other are versions apart (a volume of
// an earlier split of the same name can have the same set id).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery/io.h"
#include "engine/recovery/packets.h"

namespace varo::recovery {

struct RecoveryPacket {
  size_t file = 0;  // among the scanned files
  uint64_t data = 0;  // offset of the recovery data
  uint64_t length = 0;  // of the recovery data
};

struct ScannedSet {
  bool main = false;
  uint64_t sliceSize = 0;
  std::vector<Hash> ids;  // the main packet's order
  std::map<Hash, par2::FileEntry> descriptions;
  std::map<Hash, std::vector<std::pair<Hash, uint32_t>>> sums;
  std::map<uint32_t, RecoveryPacket> recovery;
};

// A set of consistent packets that may describe these fragments.
struct Candidate {
  ScannedSet set;
  std::vector<uint64_t> fragmentOf;  // per file of the set, the fragment index
};

// The versions of the recovery data in `paths` that may describe the set `base` of
// `listed` fragments, the most recovery slices first; false when `going` stopped it.
bool FindCandidates(const std::vector<std::string>& paths, const std::string& base, uint64_t listed,
                    const Going& going, std::vector<Candidate>& candidates);

}  // namespace varo::recovery
