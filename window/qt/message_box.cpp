/*
 * Shows a modal question or notice and turns the outcome into IDYES or IDNO. An installed answer
 * function replies first, and then no box is built. Otherwise the box runs its own event loop, and
 * while it waits it stands in a shared list through which WithdrawMessageBox can end it from
 * outside.
 */
#include "window/message_box.h"
#include "window/seams.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "window/qt/native.h"
#include "window/qt/text.h"

namespace varo::platform {

namespace {

// A question dies with its window: when the owner closes without the user (a signal
// ends the program), the question is answered No and goes too.
class AnswerNoWhenHidden : public QObject {
 public:
  explicit AnswerNoWhenHidden(QMessageBox* box) : m_box(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) m_box->reject();
    return QObject::eventFilter(watched, event);
  }

 private:
  QMessageBox* m_box;
};

// The questions open now, innermost last.
struct OpenQuestion {
  Dialog* owner;
  QMessageBox* box;
  bool withdrawn;
};
std::vector<OpenQuestion> g_open;

}  // namespace

void WithdrawMessageBox(Dialog* owner) {
  for (OpenQuestion& question : g_open) {
    if (question.owner != owner || question.withdrawn) continue;
    // Set before reject, which only ends the box's loop; the entry stays listed until MessageBox
    // pops it.
    question.withdrawn = true;
    question.box->reject();
  }
}

int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, unsigned type) {
  if (MessageBoxAnswer answer = CurrentMessageBoxAnswer())
    return answer(MessageBoxRequest{text, caption, type}) == IDYES ? IDYES : IDNO;

  QMessageBox box(owner ? owner->Window() : nullptr);
  box.setWindowTitle(ToQt(caption));
  box.setText(ToQt(text));
  box.setTextFormat(Qt::PlainText);
  const unsigned icon = type & 0xF0;
  box.setIcon(icon == MB_ICONQUESTION      ? QMessageBox::Question
              : icon == MB_ICONWARNING     ? QMessageBox::Warning
              : icon == MB_ICONINFORMATION ? QMessageBox::Information
                                           : QMessageBox::NoIcon);
  box.setWindowModality(Qt::ApplicationModal);
  // The program's dialogs speak Russian.
  const bool notice = (type & MB_YESNO) == 0;
  QPushButton* yes = box.addButton(notice ? QStringLiteral("OK") : QStringLiteral("Да"), QMessageBox::YesRole);
  QPushButton* no = notice ? yes : box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
  box.setDefaultButton((type & MB_DEFBUTTON2) ? no : yes);
  // In a notice both pointers name the OK button, so Escape counts as OK.
  box.setEscapeButton(no);
  // Declared after the box, so it is destroyed first, and its destruction takes the filter off the
  // owner's window.
  AnswerNoWhenHidden closer(&box);
  if (QWidget* window = owner ? owner->Window() : nullptr) window->installEventFilter(&closer);
  g_open.push_back(OpenQuestion{owner, &box, false});
  box.exec();
  // Boxes opened during exec have popped their own entries by now, so the last one is ours.
  const bool withdrawn = g_open.back().withdrawn;
  g_open.pop_back();
  // A withdrawn notice gives IDNO, though one closed any other way gives IDYES.
  return !withdrawn && (notice || box.clickedButton() == yes) ? IDYES : IDNO;
}

}  // namespace varo::platform
