// Renders the main dialog with a checked example source into a PNG, on Qt's offscreen
// platform: the picture of the program in the README.
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ui/resource.h"
#include "ui/splitter_dlg.h"
#include "window/qt/native.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);

  char name[] = "/tmp/varo-shot-XXXXXX";
  const std::string dir = ::mkdtemp(name);

  int status = 1;
  {
    varo::CSplitterDlg dlg;
    dlg.m_panel.m_strHistoryPath = dir + "/varo.mru";
    dlg.Create();
    // The state after a 3.2 MB source was checked, with paths a reader recognises.
    dlg.SetItemText(varo::IDC_SOURCE, "/home/user/Documents/report.doc");
    dlg.SetItemText(varo::IDC_FOLDER, "/media/user/USB");
    dlg.SetItemText(varo::IDC_SIZE, "3.");
    dlg.SetItemText(varo::IDC_STATUS, "Source file ready");
    dlg.SetItemText(varo::IDC_START, "Spill");
    dlg.m_panel.SetControlMask(varo::MASK_SPILL_READY);
    QApplication::processEvents();
    status = dlg.Window()->grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
    dlg.Destroy();
  }
  std::filesystem::remove_all(dir);
  return status;
}
