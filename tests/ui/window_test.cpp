// The window itself: its window menu, what a screen reader is told, the settings the
// menu keeps.
#include <algorithm>

#include "engine/recovery/recovery.h"
#include "tests/ui/operation_fixture.h"
#include "ui/figures.h"

namespace varo::test {
namespace {

class Window : public DialogFixture {};

// What a screen reader says of each control, read through the platform's accessibility
// interface (AT-SPI's source, MSAA).
TEST_F(Window, FieldsListsAndChooserButtonsCarryAccessibleNames) {
  const struct {
    int id;
    bool field;
    const char* name;
  } cases[] = {
      {IDC_SOURCE, false, "Файл"},
      {IDC_FOLDER, false, "Папка"},
      {IDC_FOLDER, true, "Папка"},  // the folder list's field, where the focus is while one types
      {IDC_SIZE, false, "Размер части"},
      {IDC_UNIT, false, "Единица размера"},
      {IDC_BROWSE_SOURCE, false, "Choose the file"},
      {IDC_BROWSE_FOLDER, false, "Choose the folder"},
      {IDC_START, false, "Разрезать"},  // the action button says its own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const driver::Accessible seen = driver::AccessibleOf(dlg, c.id, c.field);
    ASSERT_TRUE(seen.found) << c.id;
    EXPECT_EQ(seen.name, c.name) << c.id;
  }
}

// Every figure the program writes into the size field shows whole, in the font the window
// really uses (on Win32 also the one that stands in for the template's): the widest
// digits, the longest run of zeros, a count of floppies, "Many".
TEST_F(Window, TheSizeFieldShowsEveryFigureItWritesWhole) {
  WriteFile(dir / "a.bin", "0123456789");
  ChooseSource(dir / "a.bin");
  for (const std::string& figure :
       {FigureForLength(999999, 1), FigureForLength(1, kUnits[UNIT_MEGABYTE].bytes),
        FigureForLength(uint64_t{999998} * FLOPPY_SIZE + 1, FLOPPY_SIZE), FigureForLength(1000000, 1)}) {
    SCOPED_TRACE(figure);
    Fill(IDC_SIZE, figure);
    ASSERT_EQ(Text(IDC_SIZE), figure);
    EXPECT_LE(driver::TextNeed(dlg, IDC_SIZE).Width(), driver::FieldRoom(dlg, IDC_SIZE));
  }
}

// Help sits beside About where the window's own menu is the only one to show it (Linux).
// A screen reader reads the unit list as it reads any list: its value, its entries and
// the one chosen with the keys marked.
TEST_F(Operation, TheUnitListReadsItsValueAndItsEntriesAsTheKeysChooseOne) {
  PrepareSpill();
  const std::vector<std::string> units{"Byte", "Kilobyte", "Megabyte", "Floppy 1.44", "Parts"};
  for (const int pick : {0, 4, 2}) {
    PickUnit(pick);
    const driver::Accessible unit = driver::AccessibleOf(dlg, IDC_UNIT);
    SCOPED_TRACE(units[static_cast<size_t>(pick)]);
    EXPECT_TRUE(unit.comboBox);
    EXPECT_EQ(unit.name, "Единица размера");
    EXPECT_EQ(unit.value, units[static_cast<size_t>(pick)]);
    EXPECT_EQ(unit.entries, units);
    EXPECT_EQ(unit.selected, std::vector<std::string>{units[static_cast<size_t>(pick)]});
  }
}

TEST_F(Window, WindowMenuEndsWithTheHelpAndAboutItems) {
  const auto& items = dlg.GetSystemMenu().Items();
  ASSERT_GE(items.size(), 3u);
  const size_t about = items.size() - 1;
  const size_t separator = platform::Dialog::WindowMenuOffersHelp() ? about - 2 : about - 1;
  EXPECT_TRUE(items[separator].separator);
  if (platform::Dialog::WindowMenuOffersHelp()) {
    EXPECT_EQ(items[about - 1].text, "&Справка\tF1");
    EXPECT_EQ(items[about - 1].id, IDM_HELP);
  }
  EXPECT_EQ(items.back().text, "&О программе Varo 2.1...");
  EXPECT_EQ(items.back().id, IDM_ABOUTBOX);
}

TEST_F(Window, TheWindowMenuChoosesTheRecoveryDataAndItIsRemembered) {
  // (The fixture's dialog object appends its menu again when it is opened again.)
  auto checked = [&] {
    std::vector<std::string> names;
    for (const auto& item : dlg.GetSystemMenu().Items())
      if (item.checked && std::find(names.begin(), names.end(), item.text) == names.end()) names.push_back(item.text);
    return names;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 1 fragment, at most a third of the set"});
  EXPECT_EQ(dlg.m_op.Recovery(), kDefaultRecovery);
  dlg.OnSysCommand(IDM_RECOVERY + 2 * 16);
  EXPECT_EQ(dlg.m_op.Recovery(), 2u);
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 2 fragments"});
  EXPECT_EQ(ReadFile(dir / "varo.ini"), "recovery=2\n") << "beside the history, which keeps its format";
  EXPECT_FALSE(Exists(dir / "varo.mru") && ReadFile(dir / "varo.mru").find("recovery") != std::string::npos);
  dlg.Destroy();
  Open();
  EXPECT_EQ(dlg.m_op.Recovery(), 2u);
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 2 fragments"});
  dlg.OnSysCommand(IDM_RECOVERY);
  EXPECT_EQ(dlg.m_op.Recovery(), 0u);
  // A settings file that makes no sense leaves the default.
  WriteFile(dir / "varo.ini", "recovery=9\n");
  dlg.Destroy();
  Open();
  EXPECT_EQ(dlg.m_op.Recovery(), kDefaultRecovery);
}

// The window menu's submenu of media, as the window system shows it: each item fills the
// size field and the unit, and the figure never asks for more than the medium holds.
TEST_F(Window, TheMediaSubmenuFillsTheSizeAndTheUnit) {
  const auto submenu = [&] {
    for (const auto& item : dlg.GetSystemMenu().Items())
      if (item.text == "Part size for") return item.submenu;
    return std::vector<platform::Menu::Item>{};
  }();
  auto idOf = [&](const std::string& text) {
    for (const auto& item : submenu)
      if (item.text == text) return item.id;
    ADD_FAILURE() << "no item " << text;
    return 0u;
  };
  // Before a source, a choice would be overwritten by its length: the user is told.
  dlg.OnSysCommand(idOf("DVD (4.7 GB)"));
  EXPECT_EQ(Status(), "Choose the file to split first");
  const std::string source = dir / "film.bin";
  WriteFile(source, std::string(3 * 1457152 + 5, 'x'));
  Type(IDC_SOURCE, source);
  ASSERT_EQ(Status(), "Source file ready");
  const struct {
    const char* item;
    const char* figure;
    int unit;
    uint64_t bytes;  // the part it gives
  } cases[] = {
      {"FAT32 stick (4 GiB less 1 byte)", "4294967295", UNIT_BYTE, 4294967295ull},
      {"CD (700 MB)", "700", UNIT_MEGABYTE, 734003200ull},
      {"DVD (4.7 GB)", "4482.269", UNIT_MEGABYTE, 4699999698ull},
      {"DVD DL (8.5 GB)", "8106.231", UNIT_MEGABYTE, 8499999277ull},
      {"BD (25 GB)", "23841.857", UNIT_MEGABYTE, 24999999045ull},
      {"E-mail attachment (25 MB message)", "17", UNIT_MEGABYTE, 17825792ull},
      {"Floppy 1.44 MB", "4.", UNIT_FLOPPY, 1457152ull},  // counted for the source
  };
  ASSERT_EQ(submenu.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    PickUnit(UNIT_PARTS);
    dlg.OnSysCommand(idOf(c.item));
    EXPECT_EQ(Text(IDC_SIZE), c.figure);
    EXPECT_EQ(dlg.ComboGetCurSel(IDC_UNIT), c.unit);
    EXPECT_EQ(dlg.m_panel.ComputePartSize(nullptr), std::optional<uint64_t>(c.bytes));
  }
}

}  // namespace
}  // namespace varo::test
