// F1 in the main dialog: "help.chm" of the current folder, else the user guide, through
// the desktop's opener, and where the guide is when nothing can show it; and the window
// opened on a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "app/splitter_app.h"
#include "window/qt/native.h"
#include "window/shell.h"
#include "tests/common/test_util.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"
#include "ui/texts.h"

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

// The main window in a folder without "help.chm", and a desktop opener of the test's own
// in PATH: xdg-open as a script that notes what it was given and exits with a status.
class HelpWithOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "empty");
    here = fs::current_path();
    fs::current_path(dir.Path());
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    dlg.m_panel.m_strHistoryPath = dir / "varo.mru";
    app.m_pMainWnd = &dlg;
    dlg.Create();
    // The help key is the window's shortcut: it needs the window active.
    dlg.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.Window()));
  }
  void TearDown() override {
    dlg.Destroy();
    app.m_pMainWnd = nullptr;
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::current_path(here);
  }
  // An opener that exits with this status; an empty folder in PATH when none.
  void UseOpener(int status) {
    const std::string opener = dir / "bin/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\nexit " << status << "\n";
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void UseNoOpener() { ::setenv("PATH", (dir / "empty").c_str(), 1); }
  std::string Opened() {
    std::ifstream in(dir / "bin/xdg-open.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void PressF1() {
    dlg.SetItemText(IDC_STATUS, "");
    QTest::keyClick(dlg.Item(IDC_SOURCE), Qt::Key_F1);
  }
  std::string Status() { return dlg.GetItemText(IDC_STATUS); }
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QTest::qWait(10);
    }
    return true;
  }

  test::TempDir dir;
  fs::path here;
  std::string oldPath;
  CSplitterApp app;
  CSplitterDlg dlg;
};

TEST_F(HelpWithOpener, TheDesktopsOpenerGetsTheGuideAndTheStatusLineStaysAsItWas) {
  UseOpener(0);
  PressF1();
  ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << "the opener was not run";
  EXPECT_EQ(fs::path(Opened().substr(0, Opened().size() - 1)), fs::path(VARO_SOURCE_DOCS) / "varo.html");
  QTest::qWait(100);  // its exit status has come in
  EXPECT_EQ(Status(), "");
}

TEST_F(HelpWithOpener, WithoutAProgramToShowTheGuideTheStatusLineSaysWhereItIs) {
  // xdg-open finds no browser: it says so by its exit status only.
  UseOpener(3);
  PressF1();
  ASSERT_TRUE(WaitFor([&] { return !Status().empty(); })) << "nothing said";
  EXPECT_EQ(fs::path(Status().substr(std::strlen(text::kGuideIsAt))), fs::path(VARO_SOURCE_DOCS) / "varo.html");
  EXPECT_EQ(Status().substr(0, std::strlen(text::kGuideIsAt)), text::kGuideIsAt);
  // No opener at all.
  UseNoOpener();
  PressF1();
  ASSERT_TRUE(WaitFor([&] { return !Status().empty(); })) << "nothing said";
  EXPECT_EQ(fs::path(Status().substr(std::strlen(text::kGuideIsAt))), fs::path(VARO_SOURCE_DOCS) / "varo.html");
}

// Run by installed-help.sh from a copy of this program in the bin folder of a tree that
// "cmake --install" made: F1 finds the guide installed below that prefix.
TEST_F(HelpWithOpener, F1InAnInstalledTreeOpensTheInstalledGuide) {
  const char* prefix = std::getenv("VARO_INSTALLED_PREFIX");
  if (!prefix) GTEST_SKIP() << "run by installed-help.sh from an installed tree";
  const fs::path guide = fs::path(prefix) / "share/doc/varo/varo.html";
  ASSERT_TRUE(fs::is_regular_file(guide)) << guide;
  UseOpener(0);
  PressF1();
  ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << "the opener was not run";
  EXPECT_EQ(fs::path(Opened().substr(0, Opened().size() - 1)), guide);
  // Without a browser, the status line names the installed guide.
  UseOpener(4);
  PressF1();
  ASSERT_TRUE(WaitFor([&] { return !Status().empty(); })) << "nothing said";
  EXPECT_EQ(Status(), text::kGuideIsAt + guide.string());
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

