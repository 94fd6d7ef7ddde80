#pragma once
#include <cstdint>
#include <string>

namespace varo {

// "1.5 MiB": a byte count in binary units with one decimal, the point as separator.
std::string ByteText(uint64_t bytes);
// The progress line of a batch run on a terminal: percent, bytes, speed, time left; once
// all is copied of a run that `syncs`, "Writing to the disk..." until it ends.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds, bool syncs = false);
// The same without the bytes, for the window's progress bar: percent, speed, time left.
std::string ProgressBarText(uint64_t done, uint64_t total, double seconds, bool syncs = false);
// The bar while the job is paused: "42%  paused" (a speed and a time left would no
// longer hold).
std::string PausedBarText(uint64_t done, uint64_t total);
// Whole per cent done, 0 to 100.
int ProgressPercent(uint64_t done, uint64_t total);

}  // namespace varo
