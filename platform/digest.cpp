/*
 * Feeds a run of zeros in blocks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
 */
#include "platform/digest.h"

namespace varo::platform {

void Digest::UpdateZeros(uint64_t length) {
  static const unsigned char kZeros[64 * 1024] = {};
  while (length > 0) {
    size_t step = length < sizeof kZeros ? static_cast<size_t>(length) : sizeof kZeros;
    Update(kZeros, step);
    length -= step;
  }
}

}  // namespace varo::platform
