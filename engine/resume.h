#pragma once
// What an interrupted split left that the same split goes on from: its journal read and
// checked against the source as it is now and against what stands in the folder. The
// worker and the dialog's question both go by it; the source's ranges are hashed against
// the journal by the worker alone.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/plan.h"

namespace varo {

struct SplitResume {
  std::string journal;                // its path
  bool found = false;                 // a journal stands
  std::vector<JournalEntry> entries;  // fragments that stand with their lengths
  bool firstNamed = false;            // fragment 0 stands under its own name, not the pending one
  // Why what stands is not gone on with ("report.doc.@journal is ignored: it is damaged;
  // starting over"); empty when it is, or when nothing stands.
  std::string line;
  explicit operator bool() const { return !entries.empty(); }
};

// The split `plan` of a source last modified at `modified`.
SplitResume FindSplitResume(const SplitPlan& plan, int64_t modified);

// For the dialog before it starts: what the split of `source` into `folder` in parts of
// `partSize` would go on from, without hashing anything.
SplitResume ProbeSplitResume(const std::string& source, const std::string& folder, uint64_t partSize);

}  // namespace varo
