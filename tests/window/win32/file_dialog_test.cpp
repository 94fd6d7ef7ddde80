// The system's file dialog, followed through its hook: the folder it shows, the name
// field, confirming and cancelling, as the choosers use them.
#include <gtest/gtest.h>

#include <functional>

#include "window/file_dialog.h"
#include "window/win32/native.h"
#include "tests/platform/win32/win32_test_util.h"
#include "tests/window/win32/win32_window_test_util.h"

namespace varo {
namespace {

using platform::FileDialog;
using platform::FileFilter;

TEST(FileDialog, FilterBlockPairsTextAndPatternAndEndsWithTwoZeros) {
  using namespace std::string_literals;
  EXPECT_EQ(platform::FilterBlock({{"All Files", " *.*"}, {"File fragments", " *.@*"}}),
            L"All Files\0*.*\0File fragments\0*.@*\0\0"s);
  // A lone blank matches no file: only folders are listed.
  EXPECT_EQ(platform::FilterBlock({{"Directory", " "}, {"All files", " *.*"}}),
            L"Directory\0<>\0All files\0*.*\0\0"s);
  EXPECT_EQ(platform::FilterBlock({}), L"\0"s);
}

// A folder of its own, with Cyrillic letters and a blank, as the current folder.
class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t previous[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, previous);
    m_previous = previous;
    test::WriteFile(m_dir / "a.bin", "x");
    ASSERT_TRUE(::SetCurrentDirectoryW(test::Wide(m_dir.Path()).c_str()));
  }
  void TearDown() override { ::SetCurrentDirectoryW(m_previous.c_str()); }
  std::string Folder() const { return m_dir.Path(); }

  test::TempDir m_dir;
  std::wstring m_previous;
};

// Plays the user on the real dialog once it has built itself.
class Scripted : public FileDialog {
 public:
  Scripted(bool open, std::function<void(Scripted&, HWND)> user)
      : FileDialog(open, "Destination folder", {{"Directory", " "}, {"All files", " *.*"}}), m_user(std::move(user)) {}
  std::vector<std::string> folders;
  std::string fieldSeen;

 protected:
  void OnInitDone() override {
    folders.push_back(GetFolderPath());
    m_user(*this, platform::Native::Window(*this));
  }
  void OnFolderChange() override { folders.push_back(GetFolderPath()); }

 private:
  std::function<void(Scripted&, HWND)> m_user;
};

int RunWithDeadline(FileDialog& dialog) {
  return test::ModalWithDeadline([&] { return dialog.DoModal(); });
}

void Click(HWND frame, int button) {
  ::PostMessageW(frame, WM_COMMAND, MAKEWPARAM(button, platform::BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(frame, button)));
}

TEST_F(ChooserTest, ConfirmingTheProgramsPlaceholderYieldsTheFolderShown) {
  Scripted chooser(false, [](Scripted& self, HWND frame) {
    ASSERT_NE(frame, nullptr);
    self.SetConfirmOverwrite(false);
    self.SetControlText(platform::kFileNameField, self.GetFolderPath() + "\\...");
    self.fieldSeen = self.GetControlText(platform::kFileNameField);
    Click(frame, platform::IDOK);
  });
  ASSERT_EQ(RunWithDeadline(chooser), platform::IDOK);
  ASSERT_FALSE(chooser.folders.empty());
  EXPECT_EQ(chooser.folders.front(), Folder());
  EXPECT_EQ(chooser.fieldSeen, Folder() + "\\...");
  EXPECT_EQ(chooser.GetFolderPath(), Folder());
}

TEST_F(ChooserTest, AFileTheUserTypesIsConfirmedAsAFullPath) {
  Scripted chooser(true, [](Scripted&, HWND frame) {
    // The user types a name into the field, then confirms.
    HWND field = ::GetDlgItem(frame, platform::kFileNameField);
    if (!field) field = ::GetDlgItem(frame, 0x47C);
    ::SetWindowTextW(field, L"a.bin");
    Click(frame, platform::IDOK);
  });
  ASSERT_EQ(RunWithDeadline(chooser), platform::IDOK);
  EXPECT_EQ(chooser.GetPathName(), Folder() + "\\a.bin");
}

TEST_F(ChooserTest, CancellingYieldsNothing) {
  Scripted chooser(true, [](Scripted&, HWND frame) { Click(frame, platform::IDCANCEL); });
  EXPECT_EQ(RunWithDeadline(chooser), platform::IDCANCEL);
  EXPECT_EQ(chooser.GetPathName(), "");
}

// Behind an answer there is no system dialog; the answer plays the user on the same object.
TEST(FileDialogSeam, NoSystemDialogRunsBehindAnAnswer) {
  Scripted chooser(false, [](Scripted& self, HWND frame) {
    EXPECT_EQ(frame, nullptr);  // no system dialog behind an answer
    self.SetControlText(platform::kFileNameField, "x");
  });
  platform::SetFileDialogAnswer([](FileDialog& d) {
    d.MoveToFolder("C:\\Папка");
    d.ChooseFile("C:\\Папка\\f.bin");
    return platform::IDOK;
  });
  const int result = chooser.DoModal();
  platform::SetFileDialogAnswer(nullptr);
  EXPECT_EQ(result, platform::IDOK);
  EXPECT_EQ(chooser.folders.back(), "C:\\Папка");
  EXPECT_EQ(chooser.GetControlText(platform::kFileNameField), "x");
  EXPECT_EQ(chooser.GetPathName(), "C:\\Папка\\f.bin");
}

}  // namespace
}  // namespace varo
