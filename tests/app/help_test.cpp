// F1 in the main dialog: "help.chm" of the current folder, else the user guide, through
// the desktop's opener; and the window opened on a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/splitter_app.h"
#include "platform/window/shell.h"
#include "tests/common/test_util.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

TEST(Help, F1OpensHelpChmOfTheCurrentFolderElseTheUserGuide) {
  test::TempDir dir;
  const fs::path here = fs::current_path();
  fs::current_path(dir.Path());
  std::vector<std::string> opened;
  platform::SetDocumentOpener([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  CSplitterApp app;
  CSplitterDlg dlg;
  dlg.m_panel.m_strHistoryPath = dir / "varo.mru";
  app.m_pMainWnd = &dlg;
  dlg.Create();
  QWidget* w = dlg.Window();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  const int windows = static_cast<int>(QApplication::topLevelWidgets().size());

  // From a build folder the guide is the source tree's.
  QTest::keyClick(dlg.Item(IDC_SOURCE), Qt::Key_F1);
  QApplication::processEvents();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]), fs::path(VARO_SOURCE_DOCS) / "varo.html");
  EXPECT_TRUE(fs::is_regular_file(opened[0]));
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windows);  // no message of its own
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  std::ofstream(dir / "help.chm") << "help";
  QTest::keyClick(dlg.Item(IDC_SOURCE), Qt::Key_F1);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], dir / "help.chm");

  dlg.Destroy();
  platform::SetDocumentOpener(nullptr);
  fs::current_path(here);
}

TEST(OpenOption, OpensTheDialogWithTheFileCheckedButNotStarted) {
  test::TempDir tmp;
  const std::string dir = tmp.Path();
  const std::string file = dir + "/report.doc";
  std::ofstream(file) << std::string(5000, 'x');
  CSplitterApp app;
  CommandLine command;
  command.mode = CommandLine::Open;
  command.args = {file};
  std::string source, status, button;
  int state = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = static_cast<CSplitterDlg*>(app.m_pMainWnd);
    if (!dlg || !dlg->Window() || dlg->GetItemText(IDC_SOURCE).empty()) return;
    source = dlg->GetItemText(IDC_SOURCE);
    status = dlg->GetItemText(IDC_STATUS);
    button = dlg->GetItemText(IDC_START);
    state = dlg->m_op.State();
    dlg->m_panel.m_strHistoryPath = dir + "/varo.mru";
    dlg->EndDialog(platform::IDCANCEL);
  });
  poll.start(5);
  EXPECT_EQ(app.InitInstance(command, false), 0);
  EXPECT_EQ(source, file);
  EXPECT_EQ(status, "Source file ready");
  EXPECT_EQ(button, "Spill");
  EXPECT_EQ(state, OPSTATE_IDLE);
  EXPECT_FALSE(fs::exists(dir + "/report.doc.@0"));
}

}  // namespace
}  // namespace varo

