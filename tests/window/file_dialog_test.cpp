// The file dialog's seam, on every window system: an answer plays the user on the real
// object, with the folder moves, the name field and the choice.
#include "window/file_dialog.h"

#include <gtest/gtest.h>

#include "window/dialog_template.h"

namespace varo::platform {
namespace {

// Follows the folder shown, as a folder picker does.
class Follower : public FileDialog {
 public:
  Follower() : FileDialog(false, "Destination folder", {{"Directory", " "}, {"All files", " *.*"}}) {}
  std::vector<std::string> seen;
  bool initDone = false;

 protected:
  void OnInitDone() override {
    initDone = true;
    SetConfirmOverwrite(false);
    OnFolderChange();
  }
  void OnFolderChange() override {
    seen.push_back(GetFolderPath());
    SetControlText(kFileNameField, GetFolderPath() + "/...");
  }
};

struct AnswerGuard {
  explicit AnswerGuard(FileDialogAnswer a) { SetFileDialogAnswer(std::move(a)); }
  ~AnswerGuard() { SetFileDialogAnswer(nullptr); }
};

TEST(FileDialogSeam, TheAnswerPlaysTheUserOnTheRealObject) {
  std::string titleSeen;
  AnswerGuard guard([&](FileDialog& d) {
    titleSeen = d.Title();
    EXPECT_FALSE(d.IsOpenDialog());
    EXPECT_EQ(d.Filters().size(), 2u);
    d.MoveToFolder("/tmp");
    EXPECT_EQ(d.GetControlText(kFileNameField), "/tmp/...");
    d.MoveToFolder("/");
    return IDOK;
  });
  Follower dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(dlg.initDone);
  EXPECT_EQ(titleSeen, "Destination folder");
  ASSERT_EQ(dlg.seen.size(), 3u);
  EXPECT_FALSE(dlg.seen[0].empty());  // the folder it opened in
  EXPECT_EQ(dlg.seen[1], "/tmp");
  EXPECT_EQ(dlg.GetFolderPath(), "/");
  // The program's text is read back as set, bytes that are not UTF-8 included.
  dlg.SetControlText(kFileNameField, "/tmp/a\xFF");
  EXPECT_EQ(dlg.GetControlText(kFileNameField), "/tmp/a\xFF");
  EXPECT_EQ(dlg.GetControlText(kFileNameField + 1), "");
}

TEST(FileDialogSeam, CancelAndChosenFile) {
  {
    AnswerGuard guard([](FileDialog&) { return IDCANCEL; });
    FileDialog open(true, "Select", {});
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    EXPECT_EQ(open.GetPathName(), "");
  }
  AnswerGuard guard([](FileDialog& d) {
    d.ChooseFile("/tmp/a\xFF.bin");
    return IDOK;
  });
  FileDialog open(true, "Select", {});
  EXPECT_EQ(open.DoModal(), IDOK);
  EXPECT_EQ(open.GetPathName(), "/tmp/a\xFF.bin");
}

}  // namespace
}  // namespace varo::platform
