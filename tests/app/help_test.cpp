// F1 in the main dialog: "help.chm" of the current folder through the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTest>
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

}  // namespace
}  // namespace varo

#include "help_test.moc"
