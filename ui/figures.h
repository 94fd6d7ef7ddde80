#pragma once
// Part size units and the figure texts: pure arithmetic, independent of the dialog and
// of the user's locale (shown with a point; read with a point or a comma).
#include <cstdint>
#include <optional>
#include <string>

namespace varo {

constexpr int UNIT_BYTE = 0;
constexpr int UNIT_KILOBYTE = 1;
constexpr int UNIT_MEGABYTE = 2;
constexpr int UNIT_FLOPPY = 3;
constexpr int UNIT_PARTS = 4;
constexpr int64_t FLOPPY_SIZE = 1457152;

struct UnitEntry {
  const char* text;
  int64_t bytes;  // 0: a number of parts
};
inline constexpr UnitEntry kUnits[] = {
    {"Byte", 1}, {"Kilobyte", 1024}, {"Megabyte", 1048576}, {"Floppy 1.44", FLOPPY_SIZE}, {"Parts", 0},
};

// The text shown for a length in a unit of the given bytes (not the parts unit).
std::string FigureForLength(uint64_t length, int64_t unitBytes);
// The text of v with n decimals (3, or 0 for a whole count of floppies): "Many" from
// 1,000,000, halves rounded up on the exact value of v.
std::string FigureText(float v, int decimals);

// A figure as typed, read whole: a decimal number at the start of text (blanks, sign,
// digits, a point or a comma, exponent), whatever the locale; 0 when the text does not
// begin with one; an overflowing exponent gives infinity.
double ParseFigure(const std::string& text);

// Bytes per fragment for a figure in a unit; none when the figure is not a number
// greater than zero or the result does not fit 64 bits.
std::optional<uint64_t> PartSizeFor(double figure, int64_t unitBytes, uint64_t sourceLength);

}  // namespace varo
