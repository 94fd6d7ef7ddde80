#include "ui/figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ui/texts.h"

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

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes per unit for a unit written with a figure: its letter, "KB", or a word of it as
// the command line's unit takes it ("4 parts", "2 floppies"); -2 for none.
int64_t UnitOfWord(const std::string& word) {
  std::string lower;
  for (char c : word) lower += Lower(c);
  for (const UnitEntry& unit : kUnits) {
    if (lower.size() == 1 && lower[0] == unit.letter) return unit.bytes;
    for (const char* known : unit.words)
      if (known && lower == known) return unit.bytes;
  }
  return -2;
}

}  // namespace

const UnitEntry* UnitNamed(char letter) {
  for (const UnitEntry& unit : kUnits)
    if (Lower(letter) == unit.letter) return &unit;
  return nullptr;
}

const UnitEntry* UnitOfBytes(int64_t bytes) {
  for (const UnitEntry& unit : kUnits)
    if (unit.bytes == bytes) return &unit;
  return nullptr;
}

std::string UnknownUnitText(const std::string& unit) {
  return "unknown unit \"" + unit + "\" (use b, k, m, g, f or p)";
}

int64_t UnitOfLetter(char letter) {
  const UnitEntry* unit = UnitNamed(letter);
  return unit ? unit->bytes : -2;
}

namespace {

// digits × 10^exponent when that is a whole number of 64 bits.
std::optional<uint64_t> WholeValue(std::string digits, int64_t exponent) {
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return 0;
  if (exponent < 0) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char d : digits) {
    const auto digit = static_cast<uint64_t>(d - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  for (int64_t e = 0; e < exponent; ++e) {
    if (value > kMax / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

// "Incorrect value: the file has 10 bytes, too few for 20 parts".
std::string TooFewBytesText(uint64_t length, const std::string& parts) {
  return std::string(text::kIncorrectValue) + ": the file has " + std::to_string(length) +
         (length == 1 ? " byte" : " bytes") + ", too few for " + parts + " parts";
}

}  // namespace

std::optional<Figure> ReadFigureText(const std::string& text) {
  const size_t n = text.size();
  auto isDigit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  size_t i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  std::string digits;
  int64_t exponent = 0;
  while (isDigit(i)) digits += text[i++];
  // A decimal comma, as typed by users of Russian labels, is a point too.
  if (i < n && (text[i] == '.' || text[i] == ',')) {
    ++i;
    for (; isDigit(i); ++i, --exponent) digits += text[i];
  }
  if (digits.empty()) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t k = i + 1;
    bool negativeExponent = false;
    if (k < n && (text[k] == '+' || text[k] == '-')) negativeExponent = text[k++] == '-';
    if (!isDigit(k)) return std::nullopt;
    int64_t e = 0;
    // Beyond this every figure is out of range one way or the other.
    for (; isDigit(k); ++k) e = std::min<int64_t>(e * 10 + (text[k] - '0'), 100000);
    exponent += negativeExponent ? -e : e;
    i = k;
  }
  std::string number = text.substr(start, i - start);
  std::replace(number.begin(), number.end(), ',', '.');

  Figure figure;
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n) {
    size_t end = n;
    while (end > i && IsBlank(text[end - 1])) --end;
    figure.unitBytes = UnitOfWord(text.substr(i, end - i));
    if (figure.unitBytes == -2) return std::nullopt;
  }

  const auto result = std::from_chars(number.data(), number.data() + number.size(), figure.value,
                                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (exponent > 0) return std::nullopt;
    figure.value = 0.0;  // too small for a double: as good as 0
  } else if (result.ec != std::errc() || !std::isfinite(figure.value)) {
    return std::nullopt;
  }
  const std::optional<uint64_t> whole = WholeValue(digits, exponent);
  if (!whole && exponent >= 0) return std::nullopt;  // a whole number beyond 64 bits
  if (negative) {
    figure.value = -figure.value;
  } else if (whole) {
    figure.whole = true;
    figure.count = *whole;
  }
  return figure;
}

// Appended rather than put before a temporary: the 32-bit compiler warns of an overlap
// that cannot happen in the latter.
static std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string FigureProblem(const std::string& text, int64_t unitBytes) {
  const std::optional<Figure> figure = ReadFigureText(text);
  if (!figure) {
    // Where the number ends tells what went wrong after it.
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return "no size given";
    size_t k = i;
    if (text[k] == '+' || text[k] == '-') ++k;
    const size_t digits = k;
    while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == '.' || text[k] == ',')) ++k;
    if (k == digits) return Quoted(text.substr(i)) + " is not a number";
    size_t unit = k;
    while (unit < text.size() && IsBlank(text[unit])) ++unit;
    if (unit < text.size() && text[unit] >= '0' && text[unit] <= '9')
      return Quoted(text.substr(i)) + " has a blank inside the number";
    std::string rest = text.substr(unit);
    rest.erase(rest.find_last_not_of(" \t") + 1);
    const bool exponent = !rest.empty() && (rest[0] == 'e' || rest[0] == 'E') &&
                          rest.find_first_of("0123456789") != std::string::npos;
    if (exponent || rest.empty() || UnitOfWord(rest) != -2) return Quoted(text.substr(i)) + " is out of range";
    return UnknownUnitText(rest);
  }
  const int64_t unit = figure->unitBytes >= 0 ? figure->unitBytes : unitBytes;
  if (unit == FLOPPY_SIZE) return {};
  if (!(figure->value > 0)) {
    // Below what a double holds (1e-320) is a size, too small for a byte.
    const bool tiny = !figure->whole && !std::signbit(figure->value);
    return tiny ? "a fragment must hold at least 1 byte" : "the size must be greater than 0";
  }
  if (unit > 0 && unit != FLOPPY_SIZE && !PartSizeFor(figure->value, unit, 1)) {
    if (figure->value * static_cast<double>(unit) < 1) return "a fragment must hold at least 1 byte";
    return Quoted(text) + " is out of range";
  }
  return {};
}

double ParseFigure(const std::string& text) {
  const std::optional<Figure> figure = ReadFigureText(text);
  return figure ? figure->value : 0.0;
}

std::optional<uint64_t> PartSizeFor(double figure, int64_t unitBytes, uint64_t sourceLength) {
  if (!(figure > 0) || !std::isfinite(figure) || unitBytes < 0) return std::nullopt;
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
  // Less than a byte is no part size: it must not become parts of one byte each.
  if (!(bytes >= 1) || !(bytes < kTwo64)) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

std::optional<uint64_t> PartSizeFor(const std::string& text, int64_t unitBytes, uint64_t sourceLength,
                                    std::string& refusal) {
  refusal = text::kIncorrectValue;
  const std::optional<Figure> figure = ReadFigureText(text);
  if (!figure) return std::nullopt;
  const int64_t unit = figure->unitBytes >= 0 ? figure->unitBytes : unitBytes;
  // More parts than bytes would give fewer fragments than asked for.
  const bool moreParts =
      figure->whole ? figure->count > sourceLength : figure->value > static_cast<double>(sourceLength);
  if (unit == 0 && sourceLength > 0 && moreParts) {
    std::string parts = figure->whole ? std::to_string(figure->count) : text;
    if (!figure->whole) {
      parts.erase(0, parts.find_first_not_of(" \t"));
      parts.erase(parts.find_last_not_of(" \tpP") + 1);
    }
    refusal = TooFewBytesText(sourceLength, parts);
    return std::nullopt;
  }
  if (!figure->whole || figure->count == 0 || unit < 0 || unit == FLOPPY_SIZE)
    return PartSizeFor(figure->value, unit, sourceLength);
  if (unit == 0) return sourceLength / figure->count + (sourceLength % figure->count != 0);
  if (figure->count > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(unit)) return std::nullopt;
  return figure->count * static_cast<uint64_t>(unit);
}

}  // namespace varo
