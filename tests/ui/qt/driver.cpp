// The dialog tests' hands on Qt's offscreen platform: key and mouse events sent to the
// widgets, the window layer's own test moves (tests/window/events.h), the question as the
// real message box.
#include "tests/ui/driver.h"

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>

#include "tests/window/events.h"
#include "ui/resource.h"
#include "window/message_box.h"
#include "window/qt/native.h"

namespace varo::test::driver {
namespace {

// Key events and focus must land on the line edit inside an editable combo box, not on the box
// around it; a combo box without one, or any other control, is returned as it is.
QWidget* Field(CSplitterDlg& dlg, int id) {
  if (auto* combo = qobject_cast<QComboBox*>(dlg.Item(id)); combo && combo->lineEdit()) return combo->lineEdit();
  return dlg.Item(id);
}

Qt::Key QtKey(Key key) {
  switch (key) {
    case Key::Escape: return Qt::Key_Escape;
    case Key::Backspace: return Qt::Key_Backspace;
    case Key::Up: return Qt::Key_Up;
    case Key::Down: return Qt::Key_Down;
  }
  return Qt::Key_unknown;
}

}  // namespace

bool Show(CSplitterDlg& dlg) { return test::Show(dlg); }

// The dialog goes unused, since the events that are run belong to the whole application.
bool WaitFor(CSplitterDlg&, const std::function<bool()>& done, int milliseconds) {
  return RunEventsUntil(done, milliseconds);
}

void Idle(CSplitterDlg&, int milliseconds) { QTest::qWait(milliseconds); }

// One key event per character, with the character as its text: any script.
void Type(CSplitterDlg& dlg, int id, const std::string& text) {
  // Types at the cursor and clears nothing first; Retype selects the old text beforehand so that
  // the first character replaces it.
  QWidget* field = Field(dlg, id);
  field->setFocus();
  for (QChar c : QString::fromUtf8(text.c_str())) {
    // The key code is 0 because the line edit inserts the event's text, whatever the key; that is
    // how letters with no Qt key of their own get in.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &release);
  }
}

// The id must name a line edit or an editable combo box, as the cast is used unchecked.
void Retype(CSplitterDlg& dlg, int id, const std::string& text) {
  auto* field = qobject_cast<QLineEdit*>(Field(dlg, id));
  field->setFocus();
  field->selectAll();
  // For an empty text Type would send no key at all and the old text would stay, merely selected.
  if (text.empty())
    QTest::keyClick(field, Qt::Key_Delete);
  else
    Type(dlg, id, text);
}

// A line edit here scrolls: typing reaches the end of any text.
void Fill(CSplitterDlg& dlg, int id, const std::string& text) { Retype(dlg, id, text); }

void Press(CSplitterDlg& dlg, int id, Key key) {
  QWidget* field = Field(dlg, id);
  field->setFocus();
  QTest::keyClick(field, QtKey(key));
}

void Focus(CSplitterDlg& dlg, int id) { Field(dlg, id)->setFocus(); }

void Click(CSplitterDlg& dlg, int id) { QTest::mouseClick(dlg.Item(id), Qt::LeftButton); }

// Works without a mouse event, so the pointer's place does not matter; a disabled button ignores
// it.
void PressButton(CSplitterDlg& dlg, int id) { qobject_cast<QPushButton*>(dlg.Item(id))->click(); }

// Walks from the current entry one key at a time, so from 0 to 2 the dialog sees entry 1 on the
// way. The index must exist in the list: past either end the keys stop moving the selection and
// the loop would not finish.
void PickUnit(CSplitterDlg& dlg, int index) {
  auto* unit = qobject_cast<QComboBox*>(dlg.Item(IDC_UNIT));
  unit->setFocus();
  while (unit->currentIndex() < index) QTest::keyClick(unit, Qt::Key_Down);
  while (unit->currentIndex() > index) QTest::keyClick(unit, Qt::Key_Up);
}

void PickNextFolder(CSplitterDlg& dlg) { Press(dlg, IDC_FOLDER, Key::Down); }

void Drop(CSplitterDlg& dlg, const std::string& path) { DropFiles(dlg, {path}); }

void CloseBox(CSplitterDlg& dlg) { test::CloseBox(dlg); }

namespace {

// The question open now, with what a screen reader reads of it; `then` runs once it is
// up, and whatever is still open after the deadline is closed.
Question WithTheRealQuestion(const std::function<void(QMessageBox*)>& then, int deadlineMs,
                             const std::function<void()>& act) {
  platform::SetMessageBoxAnswer(nullptr);
  Question seen;
  // Declared after seen, so it is destroyed first, and no timer can fire into locals that are
  // gone.
  QObject timers;  // what is still pending goes with it
  // Both timers are armed before act(), because act() blocks in the question's own event loop and
  // they fire from inside it.
  QTimer::singleShot(50, &timers, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    seen.asked = box != nullptr;
    if (QAccessibleInterface* question = box ? QAccessible::queryAccessibleInterface(box) : nullptr) {
      // A std::function, so that the lambda can call itself. Each node is recorded before its
      // children, which keeps the texts in tree order.
      std::function<void(QAccessibleInterface*)> read = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
          QAccessibleInterface* child = node->child(i);
          if (!child) continue;
          if ((child->role() == QAccessible::StaticText || child->role() == QAccessible::PushButton) &&
              !child->text(QAccessible::Name).isEmpty())
            seen.read.push_back(child->text(QAccessible::Name).toStdString());
          read(child);
        }
      };
      read(question);
    }
    // Runs even when no message box came up; the callback then gets null.
    then(box);
  });
  // The deadline counts from here, not from the moment the question opens. It closes whichever
  // modal widget is active, message box or not, and rescued tells the test that the box did not go
  // by itself.
  QTimer::singleShot(deadlineMs, &timers, [&] {
    // Whatever went wrong, the test must not hang in the question's loop.
    if (QWidget* box = QApplication::activeModalWidget()) {
      seen.rescued = true;
      box->close();
    }
  });
  // With a question open, this returns only after it has closed, so seen is filled in by then.
  act();
  return seen;
}

void KeyTo(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

Question CloseWithTheRealQuestion(CSplitterDlg& dlg, const std::function<void()>& meanwhile, int deadlineMs) {
  return WithTheRealQuestion([&](QMessageBox*) { meanwhile(); }, deadlineMs, [&] { dlg.Window()->close(); });
}

// With other false, Return presses the button that has the focus at first; with other true, Tab
// moves on to the next one before Return.
Question PressWithTheRealQuestion(CSplitterDlg& dlg, int id, bool other, int deadlineMs) {
  return WithTheRealQuestion(
      [other](QMessageBox* box) {
        // The keys go where the focus is, as the user's do.
        QWidget* focus = box ? box->focusWidget() : nullptr;
        // Without a focused button no key is sent, and a box that is open waits for the deadline
        // to close it.
        if (!focus) return;
        if (other) {
          KeyTo(focus, Qt::Key_Tab);
          // Tab has moved the focus, so Return must go to the new widget.
          focus = box->focusWidget();
        }
        KeyTo(focus, Qt::Key_Return);
      },
      deadlineMs, [&] { Click(dlg, id); });
}

std::string Caption(CSplitterDlg& dlg) { return dlg.Window()->windowTitle().toStdString(); }

std::string Shown(CSplitterDlg& dlg, int id) {
  QWidget* w = dlg.Item(id);
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
  // Read as a Qt property, so labels, buttons and line edits need no cast of their own; a widget
  // without a text property yields an empty string.
  return w->property("text").toString().toStdString();
}

std::string ToolTip(CSplitterDlg& dlg, int id) { return dlg.Item(id)->toolTip().toStdString(); }

bool LooksLocked(CSplitterDlg& dlg, int id) {
  // A locked field is recognised by its background taking the window's colour. In a scheme where
  // both colours are equal anyway, such as white on black, this can hold for an unlocked field
  // too.
  return dlg.Item(id)->palette().color(QPalette::Base) == dlg.Window()->palette().color(QPalette::Window);
}

Accessible AccessibleOf(CSplitterDlg& dlg, int id, bool field) {
  Accessible seen;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field ? Field(dlg, id) : dlg.Item(id));
  // With found still false, the other members mean nothing.
  if (!accessible) return seen;
  seen.found = true;
  seen.name = accessible->text(QAccessible::Name).toStdString();
  seen.value = accessible->text(QAccessible::Value).toStdString();
  seen.description = accessible->text(QAccessible::Description).toStdString();
  seen.comboBox = accessible->role() == QAccessible::ComboBox;
  for (int i = 0; i < accessible->childCount(); ++i) {
    QAccessibleInterface* list = accessible->child(i);
    // The entries of a combo box sit in a child with the list role; a control without such a child
    // leaves entries and selected empty.
    if (!list || list->role() != QAccessible::List) continue;
    for (int n = 0; n < list->childCount(); ++n) {
      QAccessibleInterface* entry = list->child(n);
      if (!entry) continue;
      seen.entries.push_back(entry->text(QAccessible::Name).toStdString());
      if (entry->state().selected) seen.selected.push_back(seen.entries.back());
    }
  }
  return seen;
}

Rect ItemRect(CSplitterDlg& dlg, int id) {
  const QRect r = dlg.Item(id)->geometry();
  // The right and bottom edges lie just outside the control. QRect::right() would be one less:
  // left 10 and width 20 give 29 there, 30 here.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

Rect TextNeed(CSplitterDlg& dlg, int id) {
  QWidget* w = dlg.Item(id);
  // Wraps at the control's present width with ample height, so the result can exceed the control:
  // in height when there are too many lines, in width when a single word is too long.
  const QRect need =
      w->fontMetrics().boundingRect(QRect(0, 0, w->width(), 1000), Qt::TextWordWrap, w->property("text").toString());
  return {0, 0, need.width(), need.height()};
}

// Gives 0 for anything but a plain line edit, an editable combo box included, because it does not
// go through Field.
int FieldRoom(CSplitterDlg& dlg, int id) {
  auto* edit = qobject_cast<QLineEdit*>(dlg.Item(id));
  if (!edit) return 0;
  // The line edit's own style option is not accessible from outside, so it is rebuilt here; the
  // style needs the frame width to work out the contents.
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  const QMargins margins = edit->textMargins();
  // The line edit keeps two pixels free on either side of its text.
  return contents.width() - margins.left() - margins.right() - 2 * 2;
}

}  // namespace varo::test::driver
