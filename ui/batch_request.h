#pragma once
#include <cstdint>

namespace varo {

// The parsed command line as the dialog reads it: the file, folder, size and unit
// arguments, each ended by a NUL byte in m_pArgs, at the four offsets; the first byte of
// the unit argument replaced by the unit index. The caller owns both buffers.
struct BatchRequest {
  char* m_pArgs = nullptr;
  int32_t* m_pArgOffsets = nullptr;
  bool m_bBatch = false;
};

}  // namespace varo
