#include "window/file_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "platform/dialog_template.h"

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

// The real dialogs: a folder chooser is Qt's folder dialog, and each opens at the folder
// it was given, the nearest one that is there.
TEST(FileDialogReal, FolderChooserAndStartFolder) {
  const std::string base = "/tmp/varo-chooser-" + std::to_string(::getpid());
  std::filesystem::create_directories(base + "/sub");
  struct Case {
    bool folder;
    std::string wanted, opened;
  } cases[] = {{true, base + "/sub", base + "/sub"}, {false, base + "/sub/gone/x.bin", base + "/sub"}};
  for (const Case& c : cases) {
    FileDialog dialog(!c.folder, "Destination folder", {{"Directory", " "}, {"All files", " *.*"}});
    if (c.folder) dialog.PickFolder();
    dialog.SetInitialFolder(c.wanted);
    bool seen = false, rescued = false;
    QObject timers;
    QTimer::singleShot(50, &timers, [&] {
      auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!shown) return;
      seen = true;
      EXPECT_EQ(shown->fileMode(), c.folder ? QFileDialog::Directory : QFileDialog::AnyFile) << c.wanted;
      EXPECT_EQ(shown->testOption(QFileDialog::ShowDirsOnly), c.folder) << c.wanted;
      EXPECT_EQ(shown->directory().absolutePath().toStdString(), c.opened) << c.wanted;
      shown->reject();
    });
    QTimer::singleShot(10000, &timers, [&] {
      if (QWidget* stuck = QApplication::activeModalWidget()) {
        rescued = true;
        stuck->close();
      }
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(seen) << c.wanted;
    EXPECT_FALSE(rescued) << c.wanted;
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace varo::platform
