// The window itself: its window menu, what a screen reader is told, the settings the
// menu keeps.
#include <algorithm>

#include "tests/ui/operation_fixture.h"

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
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 1 fragment"});
  EXPECT_EQ(dlg.m_op.Recovery(), 1u);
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
  EXPECT_EQ(dlg.m_op.Recovery(), 1u);
}

}  // namespace
}  // namespace varo::test
