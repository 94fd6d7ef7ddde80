/*
 * Words a job's byte counts and elapsed seconds as text for the terminal and the progress bar,
 * keeping nothing between calls. Both running texts first check whether a syncing run has copied
 * everything; otherwise they put the percent ahead of the same speed part, which may be empty.
 * Counts beyond the total are cut back to it.
 */
#include "ui/progress.h"

#include <algorithm>
#include <cmath>

namespace varo {

std::string ByteText(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  int unit = 0;
  long double value = static_cast<long double>(bytes);
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  // Whole tenths printed as two integers keep the locale's separator out: 1536 is 1.5, so 15
  // tenths, "1.5 KiB".
  const auto tenths = static_cast<uint64_t>(std::llround(static_cast<double>(value * 10)));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

namespace {
// Minutes are padded only behind hours: 65 gives "1:05", 3725 gives "1:02:05".
std::string Duration(uint64_t seconds) {
  const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  std::string text = (h ? std::to_string(h) + ":" + (m < 10 ? "0" : "") : std::string()) + std::to_string(m) + ":";
  return text + (s < 10 ? "0" : "") + std::to_string(s);
}
}  // namespace

int ProgressPercent(uint64_t done, uint64_t total) {
  if (done > total) done = total;
  // Cut, not rounded: 999 of 1000 is 99. The product is taken in long double because 64 bits could
  // overflow.
  return total ? static_cast<int>(static_cast<long double>(done) * 100 / total) : 0;
}

namespace {
// "  10.0 MiB/s  0:03 left", once it means something: after a second, or a twentieth of
// the job, the first steps' speed says little of the rest.
std::string SpeedAndTimeLeft(uint64_t done, uint64_t total, double seconds) {
  if (done > total) done = total;
  // Speed divides by seconds and time left by speed, so neither may be zero; the negated test also
  // turns away NaN.
  if (!(seconds > 0) || done == 0) return {};
  if (seconds < 1 && done < total / 20) return {};
  const double speed = static_cast<double>(done) / seconds;
  const double left = static_cast<double>(total - done) / speed;
  // Rounded up, so 2.5 seconds show as 0:03.
  return "  " + ByteText(static_cast<uint64_t>(speed)) + "/s  " + Duration(static_cast<uint64_t>(std::ceil(left))) + " left";
}
}  // namespace

namespace {
constexpr char kWritingToDisk[] = "Writing to the disk...";
// Without the test of total, 0 of 0 would count as all copied.
bool Flushing(uint64_t done, uint64_t total, bool syncs) { return syncs && total > 0 && done >= total; }
}  // namespace

std::string ProgressLine(uint64_t done, uint64_t total, double seconds, bool syncs) {
  if (Flushing(done, total, syncs)) return std::string("100%  ") + kWritingToDisk;
  return std::to_string(ProgressPercent(done, total)) + "%  " + ByteText(std::min(done, total)) + " of " + ByteText(total) +
         SpeedAndTimeLeft(done, total, seconds);
}

std::string ProgressBarText(uint64_t done, uint64_t total, double seconds, bool syncs) {
  if (Flushing(done, total, syncs)) return kWritingToDisk;
  return std::to_string(ProgressPercent(done, total)) + "%" + SpeedAndTimeLeft(done, total, seconds);
}

std::string PausedBarText(uint64_t done, uint64_t total) {
  return std::to_string(ProgressPercent(done, total)) + "%  paused";
}

}  // namespace varo
