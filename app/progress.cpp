/*
 * Formats byte counts and progress as plain text: ProgressLine uses ByteText for amounts and speed
 * and Duration for the time left, and nothing is kept between calls.
 */
#include "app/progress.h"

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
  // Rounds to whole tenths, then splits them: 1536 bytes are 1.5, so 15 tenths, so "1.5 KiB".
  const auto tenths = static_cast<uint64_t>(std::llround(static_cast<double>(value * 10)));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

namespace {
std::string Duration(uint64_t seconds) {
  // 3725 gives 1:02:05 and 65 gives 1:05.
  const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  std::string text = (h ? std::to_string(h) + ":" + (m < 10 ? "0" : "") : std::string()) + std::to_string(m) + ":";
  return text + (s < 10 ? "0" : "") + std::to_string(s);
}
}  // namespace

std::string ProgressLine(uint64_t done, uint64_t total, double seconds) {
  // Keeps total - done from wrapping around below.
  if (done > total) done = total;
  const uint64_t percent = total ? static_cast<uint64_t>(static_cast<long double>(done) * 100 / total) : 0;
  std::string line = std::to_string(percent) + "%  " + ByteText(done) + " of " + ByteText(total);
  // Either being zero would lead to a division by zero.
  if (seconds > 0 && done > 0) {
    const double speed = static_cast<double>(done) / seconds;
    line += "  " + ByteText(static_cast<uint64_t>(speed)) + "/s";
    const double left = static_cast<double>(total - done) / speed;
    // Rounded up, so half a second reads 0:01.
    line += "  " + Duration(static_cast<uint64_t>(std::ceil(left))) + " left";
  }
  return line;
}

}  // namespace varo
