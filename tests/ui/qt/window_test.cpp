// The window on Qt: its layout, the window menu a right click opens, the About box.
#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "window/resources.h"
#include "ui/about_dlg.h"
#include "ui/resources.h"
#include "window/qt/native.h"
#include "tests/ui/ui_fixture.h"

namespace varo::test {
namespace {

class QtWindow : public DialogFixture {
 protected:
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.Item(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dlg.Item(id)); }
};

TEST_F(QtWindow, FixedSizeNothingOverlapsNoTextClipped) {
  QWidget* w = dlg.Window();
  EXPECT_EQ(w->windowTitle(), QString("Varo v 2.1"));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowIcon().isNull());
  std::vector<QWidget*> controls;
  // Only direct children count, since a combo box has widgets of its own inside. Menus are left
  // out because they are no part of the layout.
  for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->isVisible() && !qobject_cast<QMenu*>(c)) controls.push_back(c);
  // An exact count, so that a control that is missing or hidden cannot slip past the checks below;
  // a control added to the dialog changes this number.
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
  Focus(IDC_SOURCE);
  EXPECT_TRUE(Button(IDC_START)->isDefault());
}

TEST_F(QtWindow, ARightClickOnTheBackgroundOpensTheWindowMenuWithTheAboutItem) {
  QStringList shown;
  // Armed before the click, because the menu runs its own event loop and the code after the click
  // waits for it. The timer fires inside that loop, notes the items and closes the menu.
  QTimer::singleShot(0, [&] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : popup->actions()) shown << a->text();
      popup->close();
    }
  });
  // The event carries the same point twice, in the window's coordinates and in the screen's; (3,
  // 3) lies in the corner, on the bare background.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), dlg.Window()->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(dlg.Window(), &click);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.back(), QString("&О программе Varo 2.1..."));
}

// Runs a system command and reports the About box it opened, if any, closing it.
struct OpenedAbout {
  // These values stand when no box opened; `typingRefused` turns true only if both fields were
  // found and a typed character left the mail text unchanged.
  bool opened = false;
  QString caption, web, mail;
  bool webReadOnly = false, mailReadOnly = false, typingRefused = false;
};

// The timer is set before the command because an About box holds OnSysCommand in its loop until it
// is closed. The callback inspects the box from within that loop and then clicks its button, which
// lets the command return.
OpenedAbout SysCommand(CSplitterDlg& dlg, unsigned id) {
  OpenedAbout seen;
  QTimer::singleShot(0, [&] {
    QWidget* about = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top != dlg.Window() && top->windowTitle() == QString("О программе Varo 2.1")) about = top;
    if (!about) return;
    seen.opened = true;
    seen.caption = about->windowTitle();
    // Controls carry the object name "id" followed by their number, which is how they are found
    // without the dialog object.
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
  // A command that opens nothing leaves the timer pending. It has to fire here, while `seen`,
  // which it holds by reference, still exists; it then finds no box and `opened` stays false.
  QApplication::processEvents();
  return seen;
}

TEST_F(QtWindow, CommandsSixteenToThirtyOneOpenTheAboutBox) {
  // Windows keeps the low four bits of a system command for itself, so 16 to 31 (0x10 to 0x1F) are
  // one command, and 32 (0x20) is the first that is not.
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

TEST_F(QtWindow, TheAboutBoxIsModalAndItsKeysCloseOnlyIt) {
  struct Case {
    const char* how;
    Qt::Key key;  // Qt::Key_unknown: its button
  } cases[] = {{"Escape", Qt::Key_Escape}, {"Enter", Qt::Key_Return}, {"button", Qt::Key_unknown}};
  bool chooserOpened = false;
  // If the click on the blocked main window did get through, this records it and cancels, so no
  // real file dialog opens.
  platform::SetFileDialogAnswer([&](platform::FileDialog&) {
    chooserOpened = true;
    return platform::IDCANCEL;
  });
  for (const Case& c : cases) {
    bool modal = false, mainBlocked = false, stillOpen = false;
    // As in SysCommand, the callback runs inside the box's loop. The flags start as false, so a
    // box that never appears fails the checks after the loop.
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
      // Sent to the window handle, since Qt drops input for a window blocked by a modal one on
      // that route, while an event sent straight to a widget would reach it. The button's point is
      // therefore mapped to the window's coordinates.
      QTest::mouseClick(dlg.Window()->windowHandle(), Qt::LeftButton, {},
                        Button(IDC_BROWSE_SOURCE)->mapTo(dlg.Window(), QPoint(4, 4)));
      // Escape would have ended the dialog and the click would have opened the chooser; neither
      // may have happened.
      mainBlocked = !dlg.IsEnded() && !chooserOpened;
      stillOpen = about->isVisible();
      about->activateWindow();
      // A key sent to the window goes on to its focused control, so the box has to be active
      // first.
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
    // With no modal widget left, the main window takes input again for the next case.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.how;
  }
}

// There is no fixture here, so the test registers the resources and creates and destroys the box
// itself. Create does not enter a modal loop, which lets the checks run in plain order without
// timers.
TEST(AboutBox, TemplateTextsAndLayout) {
  RegisterResources();
  CAboutDlg about;
  about.Create();
  QWidget* w = about.Window();
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  QStringList texts;
  for (QLabel* label : w->findChildren<QLabel*>()) {
    texts << label->text();
    // horizontalAdvance measures a single line, so a label of several lines is checked line by
    // line.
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
  // A widget has the focus only while its window is active, hence the wait above.
  EXPECT_TRUE(w->findChild<QPushButton*>(QStringLiteral("id1"))->hasFocus());
  QTest::keyClick(w, Qt::Key_Escape);
  // Escape only ends the dialog; the window is still there until Destroy.
  EXPECT_TRUE(about.IsEnded());
  about.Destroy();
}

}  // namespace
}  // namespace varo::test
