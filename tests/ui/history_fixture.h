#pragma once
// The dialog opened on a folder history that each test writes first.
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"

namespace varo::test {

class History : public DialogFixture {
 protected:
  void SetUp() override {}  // each test writes its history file first
  void OpenWith(const std::string& content) {
    WriteFile(dir / "varo.mru", content);
    Open();
  }
  std::vector<std::string> List() {
    std::vector<std::string> items;
    for (int i = 0; i < dlg.ComboCount(IDC_FOLDER); ++i) items.push_back(dlg.ComboText(IDC_FOLDER, i));
    return items;
  }
  // Starts a split of a small file towards the folder typed into the field.
  void StartTowards(const std::string& folder, int nth) {
    if (!Exists(dir / "src.bin")) WriteFile(dir / "src.bin", Pattern(100));
    if (Text(IDC_SOURCE) != dir / "src.bin") ChooseSource(dir / "src.bin");
    PickUnit(4);
    Retype(IDC_SIZE, "1");
    Fill(IDC_FOLDER, folder);
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(nth));
  }
};

}  // namespace varo::test
