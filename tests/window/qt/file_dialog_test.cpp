// Qt's own file and folder dialogs, run for real.
#include "window/file_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "window/dialog_template.h"

namespace varo::platform {
namespace {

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
