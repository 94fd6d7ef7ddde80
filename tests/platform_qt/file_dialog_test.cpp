/*
 * Drives FileDialog with no user present: the function given to SetFileDialogAnswer receives the
 * real dialog object during DoModal, moves it about or picks a file, and its return value becomes
 * DoModal's result. Follower overrides the two hooks and records the folders it is told of, so the
 * tests can read the order of events afterwards.
 */
#include "platform/qt/file_dialog.h"

#include <gtest/gtest.h>

#include "platform/qt/dialog.h"

namespace varo::platform {
namespace {

// Follows the folder shown, as a folder picker does.
class Follower : public FileDialog {
 public:
  Follower() : FileDialog(false, "Destination folder", {{"Directory", " "}, {"All files", " *.*"}}) {}
  std::vector<std::string> seen;
  bool initDone = false;

 protected:
  // Reports the opening folder by hand. With the two moves of the first test that makes exactly
  // three entries in seen.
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

// Takes the answer out at the end of the scope, also when an ASSERT returns early, because the
// lambdas may refer to locals that end with the test.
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
}

TEST(FileDialogSeam, CancelAndChosenFile) {
  {
    AnswerGuard guard([](FileDialog&) { return IDCANCEL; });
    FileDialog open(true, "Select", {});
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    EXPECT_EQ(open.GetPathName(), "");
  }
  AnswerGuard guard([](FileDialog& d) {
    // The byte FF is never valid in UTF-8, so the path must come back byte for byte and not
    // through a lossy conversion.
    d.ChooseFile("/tmp/a\xFF.bin");
    return IDOK;
  });
  FileDialog open(true, "Select", {});
  EXPECT_EQ(open.DoModal(), IDOK);
  EXPECT_EQ(open.GetPathName(), "/tmp/a\xFF.bin");
}

}  // namespace
}  // namespace varo::platform
