/*
 * Plays the window thread and the user for tests on Qt, by running the event loop and sending
 * made-up input to a dialog's widgets. Text goes to the line edit behind a control's id, single
 * keys to whatever has the focus, and closing and drops to the window itself. Typing leaves the
 * focus in its field, so a key pressed next normally lands there. Input is delivered directly, so
 * its handlers have run when a helper returns.
 */
#include "tests/window/events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "window/qt/native.h"
#include "window/qt/text.h"

namespace varo::test {

bool RunEventsUntil(const std::function<bool()>& done, int milliseconds) { return QTest::qWaitFor(done, milliseconds); }

void RunEvents() { QCoreApplication::processEvents(); }

int RunModal(const std::function<int()>& run, int seconds) {
  bool late = false;
  // Context of the timer below: destroyed on return, it cancels a shot still pending, which would
  // otherwise write to a dead local.
  QObject timers;
  QTimer::singleShot(seconds * 1000, &timers, [&] {
    // Runs inside the modal loop that run() blocks in. Closing goes on until no modal window is
    // left, so nested ones end too and run() can return.
    late = true;
    while (QWidget* stuck = QApplication::activeModalWidget()) stuck->close();
  });
  const int result = run();
  EXPECT_FALSE(late) << "a modal window was still open after " << seconds << " s";
  return result;
}

bool Show(platform::Dialog& dialog) {
  QWidget* window = dialog.Window();
  if (!window) return false;
  window->activateWindow();
  // Activation is only a request to the window system, so events must run until it is granted or
  // the wait times out.
  return QTest::qWaitForWindowActive(window);
}

namespace {

// The line edit that takes the typing of a control.
QLineEdit* FieldOf(platform::Dialog& dialog, int id) {
  QWidget* item = dialog.Item(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) return edit;
  // An editable combo box is no line edit itself but holds one as a child. An unknown id gives
  // null.
  return item ? item->findChild<QLineEdit*>() : nullptr;
}

}  // namespace

void Type(platform::Dialog& dialog, int id, const std::string& text) {
  QLineEdit* field = FieldOf(dialog, id);
  ASSERT_NE(field, nullptr) << id;
  field->setFocus();
  // End also drops a selection, so the text is appended and does not replace what is there.
  QTest::keyClick(field, Qt::Key_End);
  // Key events that carry their text: QTest's typing takes Latin-1 only.
  for (const QChar c : platform::ToQt(text)) {
    // The field inserts the event's text, so the key code need not match the character.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
  }
}

void EraseLast(platform::Dialog& dialog, int id) {
  QLineEdit* field = FieldOf(dialog, id);
  ASSERT_NE(field, nullptr) << id;
  field->setFocus();
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClick(field, Qt::Key_Backspace);
}

void Press(platform::Dialog& dialog, Key key) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = dialog.Window();
  const Qt::Key code = key == Key::Enter    ? Qt::Key_Return
                       : key == Key::Escape ? Qt::Key_Escape
                       : key == Key::Up     ? Qt::Key_Up
                       : key == Key::Down   ? Qt::Key_Down
                                            : Qt::Key_F1;
  QTest::keyClick(target, code);
}

void CloseBox(platform::Dialog& dialog) { dialog.Window()->close(); }

void DropFiles(platform::Dialog& dialog, const std::vector<std::string>& paths) {
  // The drag and drop events keep only a pointer to this, so it must outlive both.
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(platform::ToQt(path));
  mime.setUrls(urls);
  QWidget* target = dialog.Window();
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return;  // refused: no drop follows
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

std::string TempPath(const std::string& name) { return "/tmp/" + name; }

}  // namespace varo::test
