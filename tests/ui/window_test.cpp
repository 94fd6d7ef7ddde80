// The window itself: layout, icon, window menu, About box, help.
#include <algorithm>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "window/resources.h"
#include "ui/about_dlg.h"
#include "ui/resources.h"
#include "ui_fixture.h"

namespace varo::test {
namespace {

class Window : public DialogFixture {};

TEST_F(Window, FixedSizeNothingOverlapsNoTextClipped) {
  QWidget* w = dlg.Window();
  EXPECT_EQ(w->windowTitle(), QString("Varo v 2.1"));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowIcon().isNull());
  std::vector<QWidget*> controls;
  for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->isVisible() && !qobject_cast<QMenu*>(c)) controls.push_back(c);
  ASSERT_EQ(controls.size(), 12u);
  for (QWidget* a : controls) {
    EXPECT_TRUE(w->rect().contains(a->geometry())) << a->objectName().toStdString();
    for (QWidget* b : controls) {
      if (a != b) {
        EXPECT_FALSE(a->geometry().intersects(b->geometry()))
            << a->objectName().toStdString() << " " << b->objectName().toStdString();
      }
    }
    if (auto* label = qobject_cast<QLabel*>(a)) {
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    if (auto* button = qobject_cast<QPushButton*>(a)) {
      EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
      EXPECT_GE(button->height(), button->minimumSizeHint().height());
    }
  }
  // The action button's longest text fits as well.
  EXPECT_GE(Button(IDC_START)->width(), Button(IDC_START)->fontMetrics().horizontalAdvance("Разрезать") + 8);
  // The default button while the focus is not on another push button.
  Edit(IDC_SOURCE)->setFocus();
  EXPECT_TRUE(Button(IDC_START)->isDefault());
}

// What a screen reader says of each control, read through Qt's accessibility interface
// (what AT-SPI is given).
TEST_F(Window, FieldsListsAndChooserButtonsCarryAccessibleNames) {
  const struct {
    int id;
    const char* name;
  } cases[] = {
      {IDC_SOURCE, "Файл"},
      {IDC_FOLDER, "Папка"},
      {IDC_SIZE, "Размер части"},
      {IDC_UNIT, "Единица размера"},
      {IDC_BROWSE_SOURCE, "Choose the file"},
      {IDC_BROWSE_FOLDER, "Choose the folder"},
  };
  for (const auto& c : cases) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dlg.Item(c.id));
    ASSERT_NE(accessible, nullptr) << c.id;
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.name) << c.id;
  }
  // The field of the folder list, where the focus is while one types.
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(FolderField());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(QAccessible::Name).toStdString(), "Папка");
  // A list tells its value apart from its name.
  QAccessibleInterface* unit = QAccessible::queryAccessibleInterface(Combo(IDC_UNIT));
  EXPECT_EQ(unit->role(), QAccessible::ComboBox);
  EXPECT_EQ(unit->text(QAccessible::Value), Combo(IDC_UNIT)->currentText());
  // The action button says its own text.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg.Item(IDC_START))->text(QAccessible::Name).toStdString(),
            "Разрезать");
}

TEST_F(Window, WindowMenuEndsWithTheAboutItem) {
  const auto& items = dlg.GetSystemMenu().Items();
  ASSERT_GE(items.size(), 2u);
  EXPECT_TRUE(items[items.size() - 2].separator);
  EXPECT_EQ(items.back().text, "&О программе Varo 2.1...");
  EXPECT_EQ(items.back().id, IDM_ABOUTBOX);
  // It opens on a right click on the background.
  QStringList shown;
  QTimer::singleShot(0, [&] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : popup->actions()) shown << a->text();
      popup->close();
    }
  });
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), dlg.Window()->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(dlg.Window(), &click);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.back(), QString("&О программе Varo 2.1..."));
}

TEST_F(Window, TheWindowMenuChoosesTheRecoveryDataAndItIsRemembered) {
  // (The fixture's dialog object appends its menu again when it is opened again.)
  auto checked = [&] {
    std::vector<std::string> names;
    for (const auto& item : dlg.GetSystemMenu().Items())
      if (item.checked && std::find(names.begin(), names.end(), item.text) == names.end()) names.push_back(item.text);
    return names;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 1 fragment"});
  EXPECT_EQ(dlg.m_op.Recovery(), 1u);
  dlg.OnSysCommand(IDM_RECOVERY + 2 * 16);
  EXPECT_EQ(dlg.m_op.Recovery(), 2u);
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 2 fragments"});
  EXPECT_EQ(ReadFile(dir / "varo.ini"), "recovery=2\n") << "beside the history, which keeps its format";
  EXPECT_FALSE(fs::exists(dir / "varo.mru") && ReadFile(dir / "varo.mru").find("recovery") != std::string::npos);
  dlg.Destroy();
  Open();
  EXPECT_EQ(dlg.m_op.Recovery(), 2u);
  EXPECT_EQ(checked(), std::vector<std::string>{"Recovery data: 2 fragments"});
  dlg.OnSysCommand(IDM_RECOVERY);
  EXPECT_EQ(dlg.m_op.Recovery(), 0u);
  // A settings file that makes no sense leaves the default.
  WriteFile(dir / "varo.ini", "recovery=9\n");
  dlg.Destroy();
  Open();
  EXPECT_EQ(dlg.m_op.Recovery(), 1u);
}

// Runs a system command and reports the About box it opened, if any, closing it.
struct OpenedAbout {
  bool opened = false;
  QString caption, web, mail;
  bool webReadOnly = false, mailReadOnly = false, typingRefused = false;
};

OpenedAbout SysCommand(CSplitterDlg& dlg, unsigned id) {
  OpenedAbout seen;
  QTimer::singleShot(0, [&] {
    QWidget* about = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top != dlg.Window() && top->windowTitle() == QString("О программе Varo 2.1")) about = top;
    if (!about) return;
    seen.opened = true;
    seen.caption = about->windowTitle();
    auto* web = about->findChild<QLineEdit*>(QStringLiteral("id%1").arg(IDC_WEB));
    auto* mail = about->findChild<QLineEdit*>(QStringLiteral("id%1").arg(IDC_MAIL));
    if (web && mail) {
      seen.web = web->text();
      seen.mail = mail->text();
      seen.webReadOnly = web->isReadOnly();
      seen.mailReadOnly = mail->isReadOnly();
      QTest::keyClicks(mail, "x");
      seen.typingRefused = mail->text() == seen.mail;
    }
    // "Да" closes it.
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("id%1").arg(platform::IDOK));
    if (ok) QTest::mouseClick(ok, Qt::LeftButton);
  });
  dlg.OnSysCommand(id);
  QApplication::processEvents();
  return seen;
}

TEST_F(Window, CommandsSixteenToThirtyOneOpenTheAboutBox) {
  for (unsigned id = 16; id <= 31; ++id) EXPECT_TRUE(SysCommand(dlg, id).opened) << id;
  EXPECT_FALSE(SysCommand(dlg, 32).opened);
  EXPECT_FALSE(dlg.IsEnded());
  const OpenedAbout about = SysCommand(dlg, IDM_ABOUTBOX);
  EXPECT_EQ(about.caption, QString("О программе Varo 2.1"));
  EXPECT_FALSE(about.web.isEmpty());
  EXPECT_FALSE(about.mail.isEmpty());
  EXPECT_TRUE(about.webReadOnly);
  EXPECT_TRUE(about.mailReadOnly);
  EXPECT_TRUE(about.typingRefused);
  // The platform's own commands take their default course.
  dlg.OnSysCommand(platform::SC_CLOSE);
  EXPECT_TRUE(dlg.IsEnded());
}

TEST_F(Window, TheAboutBoxIsModalAndItsKeysCloseOnlyIt) {
  struct Case {
    const char* how;
    Qt::Key key;  // Qt::Key_unknown: its button
  } cases[] = {{"Escape", Qt::Key_Escape}, {"Enter", Qt::Key_Return}, {"button", Qt::Key_unknown}};
  bool chooserOpened = false;
  platform::SetFileDialogAnswer([&](platform::FileDialog&) {
    chooserOpened = true;
    return platform::IDCANCEL;
  });
  for (const Case& c : cases) {
    bool modal = false, mainBlocked = false, stillOpen = false;
    QTimer::singleShot(0, [&] {
      QWidget* about = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == QString("О программе Varo 2.1")) about = top;
      if (!about) {
        // Fails below; whatever did open must not keep the test in its loop.
        QTimer::singleShot(1000, [this] {
          for (QWidget* top : QApplication::topLevelWidgets())
            if (top != dlg.Window() && top->isVisible() && top->isModal()) top->close();
        });
        return;
      }
      modal = QApplication::activeModalWidget() == about;
      // The main window takes no input: a key and a click through the window system.
      QTest::keyClick(dlg.Window()->windowHandle(), Qt::Key_Escape);
      QTest::mouseClick(dlg.Window()->windowHandle(), Qt::LeftButton, {},
                        Button(IDC_BROWSE_SOURCE)->mapTo(dlg.Window(), QPoint(4, 4)));
      mainBlocked = !dlg.IsEnded() && !chooserOpened;
      stillOpen = about->isVisible();
      about->activateWindow();
      if (QTest::qWaitForWindowActive(about)) {
        if (c.key == Qt::Key_unknown)
          QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("id%1").arg(platform::IDOK)), Qt::LeftButton);
        else
          QTest::keyClick(about->windowHandle(), c.key);
      }
      // Whatever went wrong, the test must not hang in the About box's loop.
      QTimer::singleShot(1000, about, [about] { about->close(); });
    });
    // Returns only once the About box has closed.
    dlg.OnSysCommand(IDM_ABOUTBOX);
    EXPECT_TRUE(modal) << c.how;
    EXPECT_TRUE(mainBlocked) << c.how;
    EXPECT_TRUE(stillOpen) << c.how;
    EXPECT_FALSE(dlg.IsEnded()) << c.how;
    EXPECT_TRUE(dlg.Window()->isVisible()) << c.how;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.how;
  }
}

TEST(AboutBox, TemplateTextsAndLayout) {
  RegisterResources();
  CAboutDlg about;
  about.Create();
  QWidget* w = about.Window();
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  QStringList texts;
  for (QLabel* label : w->findChildren<QLabel*>()) {
    texts << label->text();
    for (const QString& line : label->text().split('\n')) {
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(line)) << line.toStdString();
    }
    // Every line inside the label, and the label inside the client area.
    const QRect need =
        label->fontMetrics().boundingRect(label->contentsRect(), static_cast<int>(label->alignment()), label->text());
    EXPECT_LE(need.height(), label->contentsRect().height()) << label->text().toStdString();
    EXPECT_TRUE(w->rect().contains(label->geometry())) << label->text().toStdString();
  }
  for (const char* t : {"Varo версия 2.1", "Веб:", "почта:"}) EXPECT_TRUE(texts.contains(QString(t))) << t;
  EXPECT_EQ(about.GetItemText(platform::IDOK), "Да");
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  EXPECT_TRUE(w->findChild<QPushButton*>(QStringLiteral("id1"))->hasFocus());
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(about.IsEnded());
  about.Destroy();
}

}  // namespace
}  // namespace varo::test
