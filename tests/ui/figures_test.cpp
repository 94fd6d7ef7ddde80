#include "ui/figures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "ui_fixture.h"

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
      {"2.5", 2.5}, {" +1.5", 1.5}, {"-3", -3}, {"1430.5", 1430.5}, {"12abc", 12}, {"abc", 0},
      {"", 0},      {".5", 0.5},    {"5.", 5},  {"1e3", 1000},      {"1e", 1},     {"2,5", 2.5},
      {"Many", 0},  {"inf", 0},     {"nan", 0}, {"0x10", 0},        {"1e-999", 0},
      {"1,5", 1.5}, {",5", 0.5},    {"1,5.5", 1.5}, {"1048576", 1048576}, {"307200.000", 307200},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFigure(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(ParseFigure("9e9999")));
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
      {0.5, 1, 10, 0},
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

// The same through the dialog: the length shown for a source in each unit the user picks.
class FigureDialog : public test::DialogFixture {};

TEST_F(FigureDialog, AcceptedSourceShowsItsLengthInThePickedUnit) {
  test::WriteFile(dir / "film.bin", test::Pattern(1500000));
  Type(Edit(IDC_SOURCE), dir / "film.bin");
  EXPECT_EQ(Text(IDC_SIZE), "2.");  // floppies at start
  const char* expected[] = {"Many", "1464.844", "1.431", "2.", ""};
  for (int unit : {0, 1, 2, 3, 4}) {
    PickUnit(unit);
    EXPECT_EQ(Text(IDC_SIZE), expected[unit]) << unit;
  }
  // A typed figure is replaced when the unit changes.
  Retype(Edit(IDC_SIZE), "3");
  PickUnit(2);
  EXPECT_EQ(Text(IDC_SIZE), "1.431");
  // The focus copies the figure, read whole, into the status line.
  Retype(Edit(IDC_SIZE), "1234567");
  Edit(IDC_SOURCE)->setFocus();
  Edit(IDC_SIZE)->setFocus();
  EXPECT_EQ(Status(), "1234567");
  Retype(Edit(IDC_SIZE), "");
  Edit(IDC_SOURCE)->setFocus();
  Edit(IDC_SIZE)->setFocus();
  EXPECT_EQ(Status(), "");
}

TEST_F(FigureDialog, ALongFigureShowsFromItsBeginning) {
  // 300 MiB in kilobytes and 2 KiB in bytes: wider than the field.
  const std::string big = dir / "big.bin";
  { std::ofstream(big).close(); }
  test::fs::resize_file(big, 300u << 20);
  test::WriteFile(dir / "small.bin", test::Pattern(2048));
  struct Case {
    std::string source;
    int unit;
    std::string figure;
  } cases[] = {{big, 1, "307200.000"}, {dir / "small.bin", 0, "2048.000"}};
  for (const Case& c : cases) {
    ChooseSource(c.source);
    Edit(IDC_SOURCE)->setFocus();  // the figure field has no focus of its own
    PickUnit(c.unit);
    QLineEdit* field = Edit(IDC_SIZE);
    EXPECT_EQ(Text(IDC_SIZE), c.figure);
    EXPECT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width());
    // The cursor at the start keeps the field scrolled to its first character.
    EXPECT_EQ(field->cursorPosition(), 0) << c.figure;
  }
  // The folder field, which does not scroll sideways either.
  EXPECT_EQ(FolderField()->cursorPosition(), 0);
}

TEST_F(FigureDialog, AVanishedSourceIsReportedWhenTheUnitChanges) {
  test::WriteFile(dir / "gone.bin", test::Pattern(3000));
  Type(Edit(IDC_SOURCE), dir / "gone.bin");
  PickUnit(0);
  EXPECT_EQ(Text(IDC_SIZE), "3000.000");
  test::fs::remove(dir / "gone.bin");
  PickUnit(1);
  EXPECT_EQ(Status(), "Source file not found");
  EXPECT_EQ(Text(IDC_SIZE), "3000.000");
}

}  // namespace
}  // namespace varo
