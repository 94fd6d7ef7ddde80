// What only the Qt dialogs do: widgets laid out from dialog units, file drops that keep
// bytes Qt cannot show, and the window menu Qt has no menu of its own for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/window/dialog_fixture.h"
#include "window/qt/native.h"

namespace varo::test {
namespace {

// The cast gives null when the control is not a push button, and callers use the result unchecked,
// so pass only the ids of buttons.
QPushButton* Button(const platform::Dialog& dlg, int id) { return qobject_cast<QPushButton*>(dlg.Item(id)); }

TEST_F(DialogTest, ControlsAreInTemplateOrderAtLeastTheirMinimumAndUnclipped) {
  QWidget* w = dlg.Window();
  EXPECT_EQ(w->windowTitle(), QString("Проба"));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  // Equal minimum and maximum sizes keep the user from resizing the window, so the layout checked
  // below is the only one it has.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  const platform::DialogUnits& u = dlg.Units();
  // These stop the test at once, since the expected positions and widths below are computed from
  // the same units.
  ASSERT_GT(u.baseX, 3);
  ASSERT_GT(u.baseY, 8);
  // Positions come from dialog units.
  EXPECT_EQ(dlg.Item(ID_EDIT)->x(), u.ToPixelsX(7));
  EXPECT_EQ(dlg.Item(ID_EDIT)->width(), u.ToPixelsX(162));
  for (int id : {ID_EDIT, ID_COMBO, ID_SECOND, ID_LIST, ID_GO, ID_OTHER}) {
    QWidget* c = dlg.Item(id);
    // The width must match the template, but a height may grow to what the widget's style and font
    // need.
    EXPECT_GE(c->height(), c->sizeHint().height()) << id;
    EXPECT_LE(c->geometry().right(), w->width()) << id;
    EXPECT_LE(c->geometry().bottom(), w->height()) << id;
  }
  auto* label = qobject_cast<QLabel*>(dlg.Item(ID_LABEL));
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  EXPECT_GE(Button(dlg, ID_GO)->width(), Button(dlg, ID_GO)->fontMetrics().horizontalAdvance("Разрезать"));
  // Tab order is template order.
  EXPECT_EQ(dlg.Item(ID_OTHER)->nextInFocusChain(), dlg.Item(ID_EDIT));
  // A text set by the program shows from its beginning.
  dlg.SetItemText(ID_EDIT, "/tmp/x");
  // QLineEdit leaves the cursor at the end after setText, which would scroll a long path to its
  // tail.
  EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.Item(ID_EDIT))->cursorPosition(), 0);
  // The combo box's field neither completes nor inserts what is typed.
  auto* combo = qobject_cast<QComboBox*>(dlg.Item(ID_COMBO));
  // An editable QComboBox has a completer and inserts typed text on Enter by default, so both must
  // be turned off explicitly.
  EXPECT_EQ(combo->completer(), nullptr);
  EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
}

TEST_F(DialogTest, ALongStatusTextTakesTwoLinesInsideItsLabel) {
  // Word wrap cannot break the run of 300 letters, so the text fits only if the dialog shortens it
  // before the label gets it.
  dlg.SetItemText(ID_PATH, "Operation failed: " + std::string(300, 'x') + ".bin end");
  auto* label = qobject_cast<QLabel*>(dlg.Item(ID_PATH));
  // The text is measured as the label holds it; the height of 1000 leaves room for the wrapped
  // lines, so need shows how tall they really are.
  const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
  EXPECT_LE(need.width(), label->width());
  EXPECT_LE(need.height(), label->height());
}

// The raw URI list keeps names that are not UTF-8; a field passes the drop to the dialog.
TEST_F(DialogTest, DroppedFilesOnAFieldReachTheDialogAsBytes) {
  QMimeData mime;
  // %FF stands for the single byte 0xFF, which is never valid in UTF-8 and would be lost in a
  // QString; the path must arrive with that byte intact.
  mime.setData("text/uri-list", "file:///tmp/drop%FF.bin\r\n");
  QWidget* target = dlg.Item(ID_EDIT);
  // The enter event goes first because Qt delivers a drop only to a target that accepted the drag.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  ASSERT_EQ(dlg.drops.size(), 1u);
  EXPECT_EQ(dlg.drops[0], (std::vector<std::string>{"/tmp/drop\xFF.bin"}));
}

TEST_F(DialogTest, WindowMenuOpensOnAltSpaceAndRightClickAndRoutesCommands) {
  platform::Menu& menu = dlg.GetSystemMenu();
  menu.AppendSeparator();
  menu.AppendItem(16, "&О программе");
  // Each lambda has its own type, so std::function gives the list one common type.
  for (auto open : {std::function<void()>([&] { QTest::keyClick(dlg.Window(), Qt::Key_Space, Qt::AltModifier); }),
                    std::function<void()>([&] {
                      QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), dlg.Window()->mapToGlobal(QPoint(2, 2)));
                      QApplication::sendEvent(dlg.Window(), &e);
                    })}) {
    QStringList texts;
    // The timer is set before open(), because the popup runs its own event loop and the test goes
    // on only once it closes. The asserts inside leave just the lambda.
    QTimer::singleShot(0, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(popup, nullptr);
      for (QAction* a : popup->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
      // Return on the active entry triggers it and closes the popup, which lets open() return.
      popup->setActiveAction(popup->actions().last());
      QTest::keyClick(popup, Qt::Key_Return);
    });
    open();
    // Two entries stand before the appended separator and item, hence indexes 2 and 3; value()
    // gives an empty string instead of failing when the list is shorter.
    EXPECT_EQ(texts.size(), 4);
    EXPECT_EQ(texts.value(2), "-");
    EXPECT_EQ(texts.value(3), "&О программе");
  }
  // One command for each way of opening the menu.
  EXPECT_EQ(dlg.sysCommands, (std::vector<unsigned>{16, 16}));
}

TEST_F(DialogTest, AWindowMenuSubmenuOpensFromTheKeyboardAndSendsItsItemsId) {
  platform::Menu& menu = dlg.GetSystemMenu();
  menu.AppendSubmenu("Sizes", {{false, 32, "One"}, {false, 48, "Two"}});
  QStringList inner;
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    QAction* sizes = popup->actions().last();
    ASSERT_NE(sizes->menu(), nullptr) << "no submenu";
    popup->setActiveAction(sizes);
    QTest::keyClick(popup, Qt::Key_Right);
    // A second timer lets the loop turn once more after the Right key, so the active popup is then
    // the submenu and no longer its parent.
    QTimer::singleShot(0, [&] {
      auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(sub, nullptr);
      for (QAction* a : sub->actions()) inner << a->text();
      sub->setActiveAction(sub->actions().last());
      QTest::keyClick(sub, Qt::Key_Return);
    });
  });
  QTest::keyClick(dlg.Window(), Qt::Key_Space, Qt::AltModifier);
  EXPECT_EQ(inner, (QStringList{"One", "Two"}));
  // Only the chosen item's id arrives; opening the submenu sends no command of its own.
  EXPECT_EQ(dlg.sysCommands, (std::vector<unsigned>{48}));
  ASSERT_FALSE(menu.Items().empty());
  EXPECT_EQ(menu.Items().back().submenu.size(), 2u);
}

}  // namespace
}  // namespace varo::test
