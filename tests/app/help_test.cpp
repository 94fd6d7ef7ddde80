// F1 in the main dialog: "help.chm" of the current folder through the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/splitter_app.h"
#include "ui/resource.h"
#include "ui/splitter_dlg.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class Opener : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST(Help, F1OpensHelpChmOfTheCurrentFolderAndShowsNothingWithoutIt) {
  char name[] = "/tmp/varo-help-XXXXXX";
  const std::string dir = ::mkdtemp(name);
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  Opener opener;
  QDesktopServices::setUrlHandler("file", &opener, "Open");
  CSplitterApp app;
  CSplitterDlg dlg;
  dlg.m_panel.m_strHistoryPath = dir + "/varo.mru";
  app.m_pMainWnd = &dlg;
  dlg.Create();
  QWidget* w = dlg.Window();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  const int windows = static_cast<int>(QApplication::topLevelWidgets().size());

  QTest::keyClick(dlg.Item(IDC_SOURCE), Qt::Key_F1);
  QApplication::processEvents();
  EXPECT_TRUE(opener.urls.empty());
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windows);  // no message of its own
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  std::ofstream(dir + "/help.chm") << "help";
  QTest::keyClick(dlg.Item(IDC_SOURCE), Qt::Key_F1);
  ASSERT_EQ(opener.urls.size(), 1u);
  EXPECT_EQ(opener.urls[0], QUrl::fromLocalFile(QString::fromStdString(dir + "/help.chm")));

  dlg.Destroy();
  QDesktopServices::unsetUrlHandler("file");
  fs::current_path(here);
  fs::remove_all(dir);
}

TEST(OpenOption, OpensTheDialogWithTheFileCheckedButNotStarted) {
  char name[] = "/tmp/varo-open-XXXXXX";
  const std::string dir = ::mkdtemp(name);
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
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varo

#include "help_test.moc"
