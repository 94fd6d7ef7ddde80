#include "platform/share.h"

namespace varo::platform {

// Ranges are never shared here.
bool SameBlocks(int, uint64_t, int, uint64_t, uint64_t) { return false; }

}  // namespace varo::platform
