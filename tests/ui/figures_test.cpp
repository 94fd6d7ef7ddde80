#include "ui/figures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "tests/ui/ui_fixture.h"

namespace varo {
namespace {

constexpr int64_t KB = 1024, MB = 1048576;

TEST(Figures, LengthInEachUnit) {
  struct Case {
    uint64_t length;
    int64_t unit;
    const char* text;
  } cases[] = {
      {1500000, 1, "Many"},
      {1500000, KB, "1464.844"},
      {1500000, MB, "1.431"},
      {1500000, FLOPPY_SIZE, "2."},
      {0, 1, "0.000"},
      {0, KB, "0.000"},
      {0, MB, "0.000"},
      {0, FLOPPY_SIZE, "0.000"},
      {1, 1, "1.000"},
      {1, KB, "0.001"},
      {1, MB, "0.000000"},
      {1, FLOPPY_SIZE, "1."},
      {100, MB, "0.0000"},
      {999999, 1, "999999.000"},
      {1000000, 1, "Many"},
      {1023999967, KB, "999999.938"},
      {1023999968, KB, "Many"},
      {1457152, FLOPPY_SIZE, "1.000"},
      {1457153, FLOPPY_SIZE, "2."},
      {1088, KB, "1.063"},
      {20000001, KB, "19531.250"},
      {1457152001, FLOPPY_SIZE, "1000.000"},
      {1500000000000ull, FLOPPY_SIZE, "Many"},
      {8ull << 40, MB, "Many"},  // 64-bit lengths
  };
  for (const Case& c : cases) EXPECT_EQ(FigureForLength(c.length, c.unit), c.text) << c.length << " / " << c.unit;
}

TEST(Figures, ReadingIgnoresTheLocale) {
  // A locale with a decimal comma must not change how a figure reads.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"2.5", 2.5}, {" +1.5", 1.5}, {"-3", -3}, {"1430.5", 1430.5}, {"abc", 0},
      {"", 0},      {".5", 0.5},    {"5.", 5},  {"1e3", 1000},      {"2,5", 2.5},
      {"Many", 0},  {"inf", 0},     {"nan", 0}, {"0x10", 0},        {"1e-999", 0},
      {"1,5", 1.5}, {",5", 0.5},    {"1048576", 1048576}, {"307200.000", 307200},
      // Read whole: trailing characters that are no unit make no figure.
      {"12abc", 0}, {"1e", 0},      {"1,5.5", 0}, {"9e9999", 0},    {"10xyz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFigure(c.text), c.value) << c.text;
  EXPECT_EQ(FigureForLength(1500000, KB), "1464.844");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Figures, PartSizes) {
  struct Case {
    double figure;
    int64_t unit;
    uint64_t length;
    std::optional<uint64_t> size;
  } cases[] = {
      {1000, 1, 1500000, 1000},
      {1.5, KB, 1500000, 1536},
      {0.5, MB, 1500000, 524288},
      {1, MB, 1500000, 1048576},
      {1.44, MB, 1500000, 1509949},
      {2, FLOPPY_SIZE, 1500000, FLOPPY_SIZE},
      {0.001, FLOPPY_SIZE, 1500000, FLOPPY_SIZE},
      {3, 0, 1500000, 500000},
      {7, 0, 1500000, 214286},
      {3, 0, 10, 4},
      {1, 0, 10, 10},
      {3, 0, 2, 1},
      {3, 0, 0, 0},
      {2.5, 0, 10, 4},
      {3, 0, (1ull << 62) + 1, (1ull << 62) / 3 + 1},  // exact for long files
      {0.5, 1, 10, std::nullopt},                     // less than a byte: no 1-byte parts
      {1e-320, MB, 10, std::nullopt},
      {4096, MB, 10, 4294967296ull},                   // no 32-bit wrap
      {0, 1, 10, std::nullopt},
      {-1, 1, 10, std::nullopt},
      {-1, FLOPPY_SIZE, 10, std::nullopt},
      {9e30, 1, 10, std::nullopt},                     // beyond 64 bits
      {INFINITY, KB, 10, std::nullopt},
      {NAN, KB, 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PartSizeFor(c.figure, c.unit, c.length), c.size) << c.figure << " " << c.unit;
}

// A figure as typed in the size field or given on the command line, with the unit
// picked (or given apart) and the source's length: the part size, or the refusal.
TEST(Figures, PartSizesOfFiguresAsTyped) {
  constexpr int64_t GB = GIGABYTE_SIZE;
  constexpr uint64_t L = 1500000;
  const std::string no = "Incorrect value";
  struct Case {
    const char* text;
    int64_t unit;
    uint64_t length;
    std::optional<uint64_t> size;
    std::string refusal;
  } cases[] = {
      // A unit written with the figure wins over the one picked.
      {"100m", 1, L, 100 * MB, ""},
      {"100M", FLOPPY_SIZE, L, 100 * MB, ""},
      {"100MB", 0, L, 100 * MB, ""},
      {"100 mb", 1, L, 100 * MB, ""},
      {"1.5k", MB, L, 1536, ""},
      {"1,5K", 1, L, 1536, ""},
      {"2kb", 1, L, 2048, ""},
      {"3f", 1, L, FLOPPY_SIZE, ""},
      {"4p", KB, L, 375000, ""},
      {"4P", 1, L, 375000, ""},
      {"7b", MB, L, 7, ""},
      {"2G", 1, L, 2 * GB, ""},
      {"2gb", 1, L, 2 * GB, ""},
      {"0.5G", 1, L, GB / 2, ""},
      {" 42 ", 1, L, 42, ""},
      // Whole figures are taken exactly, up to 64 bits.
      {"9223372036854775807", 1, L, 9223372036854775807ull, ""},
      {"18446744073709551615", 1, L, 18446744073709551615ull, ""},
      {"18446744073709551616", 1, L, std::nullopt, no},
      {"17179869183G", 1, L, 17179869183ull * GB, ""},
      {"17179869184G", 1, L, std::nullopt, no},
      {"1e3", 1, L, 1000, ""},
      {"1.0e19", 1, L, 10000000000000000000ull, ""},
      {"1e20", 1, L, std::nullopt, no},
      {"9007199254740993", 1, L, 9007199254740993ull, ""},  // not a double
      // Nothing else may follow a figure.
      {"10xyz", 1, L, std::nullopt, no},
      {"10 x", 1, L, std::nullopt, no},
      {"10mm", 1, L, std::nullopt, no},
      {"10bb", 1, L, std::nullopt, no},
      {"10fb", 1, L, std::nullopt, no},
      {"10m5", 1, L, std::nullopt, no},
      {"m", 1, L, std::nullopt, no},
      {"1e", 1, L, std::nullopt, no},
      {"10xyz", FLOPPY_SIZE, L, std::nullopt, no},
      // Less than a byte, or nothing.
      {"0.5", 1, L, std::nullopt, no},
      {"0.5b", KB, L, std::nullopt, no},
      {"1e-320", MB, L, std::nullopt, no},
      {"0", 1, L, std::nullopt, no},
      {"-1k", 1, L, std::nullopt, no},
      {"", 1, L, std::nullopt, no},
      // More parts than bytes would make fewer fragments than asked for.
      {"20", 0, 10, std::nullopt, "Incorrect value: the file has 10 bytes, too few for 20 parts"},
      {"20p", 1, 10, std::nullopt, "Incorrect value: the file has 10 bytes, too few for 20 parts"},
      {"2.5p", 1, 1, std::nullopt, "Incorrect value: the file has 1 byte, too few for 2.5 parts"},
      {"10", 0, 10, 1, ""},
      {"3", 0, 0, 0, ""},  // an empty source: the split says so itself
  };
  for (const Case& c : cases) {
    std::string refusal;
    EXPECT_EQ(PartSizeFor(c.text, c.unit, c.length, refusal), c.size) << c.text << " in " << c.unit;
    if (!c.size) {
      EXPECT_EQ(refusal, c.refusal) << c.text;
    }
  }
}

// The same through the dialog: the length shown for a source in each unit the user picks.
class FigureDialog : public test::DialogFixture {};

TEST_F(FigureDialog, AcceptedSourceShowsItsLengthInThePickedUnit) {
  test::WriteFile(dir / "film.bin", test::Pattern(1500000));
  Type(IDC_SOURCE, dir / "film.bin");
  EXPECT_EQ(Text(IDC_SIZE), "2.");  // floppies at start
  const char* expected[] = {"Many", "1464.844", "1.431", "2.", ""};
  for (int unit : {0, 1, 2, 3, 4}) {
    PickUnit(unit);
    EXPECT_EQ(Text(IDC_SIZE), expected[unit]) << unit;
  }
  // A typed figure is replaced when the unit changes.
  Retype(IDC_SIZE, "3");
  PickUnit(2);
  EXPECT_EQ(Text(IDC_SIZE), "1.431");
  // The focus copies the figure, read whole, into the status line.
  Fill(IDC_SIZE, "1234567");
  Focus(IDC_SOURCE);
  Focus(IDC_SIZE);
  EXPECT_EQ(Status(), "1234567");
  Retype(IDC_SIZE, "");
  Focus(IDC_SOURCE);
  Focus(IDC_SIZE);
  EXPECT_EQ(Status(), "");
}

// Figures typed into the size field and started: the fragments on disk, or the refusal
// and nothing written.
TEST_F(FigureDialog, FiguresAsTypedGiveTheirParts) {
  const std::string data = test::Pattern(3000000);
  test::WriteFile(dir / "s.bin", data);
  test::WriteFile(dir / "ten.bin", test::Pattern(10));
  test::MakeFolder(dir / "out");
  struct Case {
    std::string source;
    int unit;
    std::string figure;
    std::string status;
    uint64_t part;  // 0: refused before anything starts
  } cases[] = {
      {"s.bin", UNIT_BYTE, "1m", "Operation complete", 1048576},
      {"s.bin", UNIT_FLOPPY, "1.5M", "Operation complete", 1572864},
      {"s.bin", UNIT_PARTS, "1000KB", "Operation complete", 1024000},
      {"s.bin", UNIT_MEGABYTE, "2p", "Operation complete", 1500000},
      {"s.bin", UNIT_BYTE, "3f", "Operation complete", 1457152},
      {"s.bin", UNIT_KILOBYTE, "1000000b", "Operation complete", 1000000},
      {"s.bin", UNIT_BYTE, "0.0025g", "Operation complete", 2684354},
      {"s.bin", UNIT_KILOBYTE, "10xyz", "Incorrect value", 0},
      // Unit words as the command line takes them.
      {"s.bin", UNIT_FLOPPY, "2 floppies", "Operation complete", 1457152},
      {"s.bin", UNIT_BYTE, "4 parts", "Operation complete", 750000},
      {"s.bin", UNIT_FLOPPY, " 1000 Kilobytes ", "Operation complete", 1024000},
      {"s.bin", UNIT_BYTE, "1.5kilo", "Incorrect value", 0},
      {"s.bin", UNIT_BYTE, "0.5", "Incorrect value", 0},
      {"s.bin", UNIT_MEGABYTE, "1e-320", "Incorrect value", 0},
      {"ten.bin", UNIT_PARTS, "20", "Incorrect value: the file has 10 bytes, too few for 20 parts", 0},
  };
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figure);
    ChooseSource(dir / c.source);
    Fill(IDC_FOLDER, dir / "out");
    PickUnit(c.unit);
    Fill(IDC_SIZE, c.figure);
    Click(IDC_START);
    if (c.part) {
      ASSERT_TRUE(WaitDone(++done)) << "not done; status: " << Status();
    }
    EXPECT_EQ(Status(), c.status);
    // A unit written with the figure is the one the list shows once it is taken.
    const std::optional<Figure> read = ReadFigureText(c.figure);
    if (c.part && read && read->unitBytes >= 0 && read->unitBytes != GIGABYTE_SIZE) {
      const auto* unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const UnitEntry& u) { return u.bytes == read->unitBytes; });
      EXPECT_EQ(Text(IDC_UNIT), unit->text);
    }
    std::vector<std::string> names = test::ListWithoutRecovery(dir / "out");
    if (!c.part) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    const uint64_t count = (data.size() + c.part - 1) / c.part;
    ASSERT_EQ(names.size(), count + 1);  // and the list
    for (uint64_t i = 0; i < count; ++i) {
      const std::string name = dir / ("out/s.bin.@" + std::to_string(i));
      EXPECT_TRUE(test::ReadFile(name) == data.substr(static_cast<size_t>(i * c.part), static_cast<size_t>(c.part))) << name;
      test::Remove(name);
    }
    test::Remove(dir / "out/s.bin.@sha256");
  }
}

TEST_F(FigureDialog, AVanishedSourceIsReportedWhenTheUnitChanges) {
  test::WriteFile(dir / "gone.bin", test::Pattern(3000));
  Type(IDC_SOURCE, dir / "gone.bin");
  PickUnit(0);
  EXPECT_EQ(Text(IDC_SIZE), "3000.000");
  test::Remove(dir / "gone.bin");
  PickUnit(1);
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(Text(IDC_SIZE), "3000.000");
}

}  // namespace
}  // namespace varo
