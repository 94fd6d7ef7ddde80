#include "ui/figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace varo {

std::string FigureText(float v, int decimals) {
  const double value = v;
  if (decimals == 0) {
    if (value >= 1000000.0) return "Many";
    return std::to_string(static_cast<uint64_t>(value)) + ".";
  }
  // A float times 1000 plus a half is exact in a double, so this is the exact rounding.
  const double scaled = std::floor(value * 1000.0 + 0.5);
  if (scaled >= 1e9) return "Many";
  const auto thousandths = static_cast<uint64_t>(scaled);
  if (thousandths > 0) {
    std::string dec = std::to_string(thousandths % 1000);
    dec.insert(0, 3 - dec.size(), '0');
    return std::to_string(thousandths / 1000) + "." + dec;
  }
  // Rounds to 0: as many zeros as stand before the first significant digit.
  int zeros = 3;
  if (value > 0) {
    zeros = 0;
    for (double x = value; x < 0.1 && zeros < 40; x *= 10) ++zeros;
  }
  return "0." + std::string(static_cast<size_t>(zeros), '0');
}

std::string FigureForLength(uint64_t length, int64_t unitBytes) {
  float v = static_cast<float>(static_cast<double>(length) / static_cast<double>(unitBytes));
  int decimals = 3;
  if (unitBytes == FLOPPY_SIZE && v - std::floor(v) > 0) {
    v = std::floor(v) + 1;
    decimals = 0;
  }
  return FigureText(v, decimals);
}

double ParseFigure(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  auto isDigit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  while (isDigit(i)) ++i, ++digits;
  // A decimal comma, as typed by users of Russian labels, is a point too.
  if (i < n && (text[i] == '.' || text[i] == ',')) {
    ++i;
    while (isDigit(i)) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  bool negativeExponent = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t k = i + 1;
    if (k < n && (text[k] == '+' || text[k] == '-')) negativeExponent = text[k++] == '-';
    if (isDigit(k)) {
      while (isDigit(k)) ++k;
      i = k;
    } else {
      negativeExponent = false;
    }
  }
  std::string number = text.substr(start, i - start);
  std::replace(number.begin(), number.end(), ',', '.');
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range)
    value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (result.ec != std::errc())
    value = 0.0;
  return negative ? -value : value;
}

std::optional<uint64_t> PartSizeFor(double figure, int64_t unitBytes, uint64_t sourceLength) {
  if (!(figure > 0) || !std::isfinite(figure)) return std::nullopt;
  constexpr double kTwo64 = 18446744073709551616.0;
  if (unitBytes == 0) {
    // A whole number of parts in integers, so that long files round exactly.
    if (figure == std::floor(figure) && figure <= 9223372036854775808.0) {
      const auto parts = static_cast<uint64_t>(figure);
      return sourceLength / parts + (sourceLength % parts != 0);
    }
    const double length = static_cast<double>(sourceLength);
    double q = std::floor(length / figure);
    if (std::floor(length - q * figure) > 0) q += 1;
    if (!(q < kTwo64)) return std::nullopt;
    return static_cast<uint64_t>(q);
  }
  if (unitBytes == FLOPPY_SIZE) return static_cast<uint64_t>(FLOPPY_SIZE);
  const double bytes = std::floor(figure * static_cast<double>(unitBytes));
  if (!(bytes < kTwo64)) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

}  // namespace varo
