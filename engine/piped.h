#pragma once
// A split of what a stream (standard input) gives and a join onto a stream (standard
// output), run on the caller's thread with the record's settings; the record's Cancel
// stops them at their next pause point, a stream that stalls included.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/operation.h"

namespace varo {

struct PipedRun {
  int code = 0;      // 0, or a code of engine/exit_codes.h
  std::string text;  // the failure text
  std::string note;  // what it wrote or verified, on success
};

// Splits all that `in` gives into fragments of `partSize` bytes of the set `name` in
// `folder` (empty or ending with the separator): the same files a split of those bytes
// from a file gives. Nothing of the set stands when it fails.
PipedRun SpillFromStream(COperation& op, int in, const std::string& name, const std::string& folder,
                         uint64_t partSize);

// Writes the file that the set of `chosen` joins into onto `out`: each member only once
// it is verified, a bad one rebuilt from recovery data first; where that cannot be, the
// stream ends before it. `say` gets the lines of what was repaired and of waits.
PipedRun JoinToStream(COperation& op, const std::string& chosen, int out,
                      const std::function<void(const std::string&)>& say);

}  // namespace varo
