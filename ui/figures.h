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

// Bytes in a gigabyte: no entry of the unit list, a short form of 1024 megabytes.
constexpr int64_t GIGABYTE_SIZE = 1073741824;

// The one table of units, which the window's unit list, the figures typed in the size
// field and on the command line, and the texts all read. The list's entries come first,
// at their UNIT_ indices; gigabytes follow, which the list shows as megabytes.
struct UnitEntry {
  const char* text;         // in the window's list; null for none
  int64_t bytes;            // 0: a number of parts
  char letter;              // as typed, in either case
  const char* words[3];     // other spellings, as typed in either case
  int shownAs;              // the list's entry that shows it
};
inline constexpr UnitEntry kUnits[] = {
    {"Byte", 1, 'b', {"byte", "bytes"}, UNIT_BYTE},
    {"Kilobyte", 1024, 'k', {"kb", "kilobyte", "kilobytes"}, UNIT_KILOBYTE},
    {"Megabyte", 1048576, 'm', {"mb", "megabyte", "megabytes"}, UNIT_MEGABYTE},
    {"Floppy 1.44", FLOPPY_SIZE, 'f', {"floppy", "floppies"}, UNIT_FLOPPY},
    {"Parts", 0, 'p', {"part", "parts"}, UNIT_PARTS},
    {nullptr, GIGABYTE_SIZE, 'g', {"gb", "gigabyte", "gigabytes"}, UNIT_MEGABYTE},
};

// The unit of a letter, in either case; null for none.
const UnitEntry* UnitNamed(char letter);
// The unit of so many bytes (0 for parts); null for none.
const UnitEntry* UnitOfBytes(int64_t bytes);
// "unknown unit "x" (use b, k, m, g, f or p)".
std::string UnknownUnitText(const std::string& unit);

// The text shown for a length in a unit of the given bytes (not the parts unit).
std::string FigureForLength(uint64_t length, int64_t unitBytes);
// The text of v with n decimals (3, or 0 for a whole count of floppies): "Many" from
// 1,000,000, halves rounded up on the exact value of v.
std::string FigureText(float v, int decimals);

// Bytes per unit for a unit's letter (b, k, m, g, f, p in either case; 0 for parts);
// -2 for none.
int64_t UnitOfLetter(char letter);

// A figure as typed: a decimal number and, stuck to it or after blanks, a unit.
struct Figure {
  double value = 0;       // the number; a whole one may be rounded here
  bool whole = false;     // a whole number, exactly `count`
  uint64_t count = 0;
  int64_t unitBytes = -1; // the unit written with it (bytes per unit, 0 for parts); -1 none
};

// The one reader of figures, for the window's size field and the command line: blanks,
// a sign, digits with a point or a comma, an exponent, then optionally a unit (b, k or
// KB, m or MB, g or GB, f, p, in either case) and blanks. None for anything else, for
// a number that is not finite, and for a whole number beyond 64 bits.
std::optional<Figure> ReadFigureText(const std::string& text);

// Why a text is no figure that gives a part size in the unit written with it, else in
// unitBytes, whatever the file ("unknown unit \"x\" (use b, k, m, g, f or p)", "the
// size must be greater than 0"); empty when it may give one. Floppies take any figure.
std::string FigureProblem(const std::string& text, int64_t unitBytes);

// The number of a figure as typed; 0 when the text is no figure.
double ParseFigure(const std::string& text);

// Bytes per fragment for a figure in a unit; none when the figure is not a number
// greater than zero, the part would be 0 bytes, or the result does not fit 64 bits.
std::optional<uint64_t> PartSizeFor(double figure, int64_t unitBytes, uint64_t sourceLength);
// The same for a figure read from text: in the unit written with it, else in unitBytes;
// a whole figure is taken exactly. `refusal` says why there is none.
std::optional<uint64_t> PartSizeFor(const std::string& text, int64_t unitBytes, uint64_t sourceLength,
                                    std::string& refusal);

}  // namespace varo
