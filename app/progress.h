#pragma once
#include <cstdint>
#include <string>

namespace varo {

// "1.5 MiB": a byte count in binary units with one decimal, the point as separator.
std::string ByteText(uint64_t bytes);
// The progress line of a batch run on a terminal: percent, bytes, speed, time left.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds);

}  // namespace varo
