#pragma once
// Drives the real main dialog on Qt's offscreen platform, on files in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "window/file_dialog.h"
#include "window/qt/native.h"
#include "window/message_box.h"
#include "window/shell.h"
#include "platform/sys.h"
#include "ui/control_panel.h"
#include "ui/resource.h"
#include "tests/common/test_util.h"
#include "ui/splitter_dlg.h"

namespace varo::test {

namespace fs = std::filesystem;

// Compares file contents without printing megabytes on a mismatch.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << at;
}

// The mask the controls show now, in the bits of the control masks (0x80 stands for none).
inline int MaskOf(CSplitterDlg& dlg) {
  int mask = 0;
  if (!dlg.IsItemReadOnly(IDC_SOURCE)) mask |= 0x40;
  if (dlg.IsItemEnabled(IDC_BROWSE_SOURCE)) mask |= 0x20;
  if (dlg.IsItemEnabled(IDC_FOLDER)) mask |= 0x10;
  if (dlg.IsItemEnabled(IDC_BROWSE_FOLDER)) mask |= 0x08;
  if (!dlg.IsItemReadOnly(IDC_SIZE)) mask |= 0x04;
  if (dlg.IsItemEnabled(IDC_UNIT)) mask |= 0x02;
  if (dlg.IsItemEnabled(IDC_START)) mask |= 0x01;
  return mask;
}

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    dlg.Destroy();
    platform::SetFileDialogAnswer(nullptr);
    platform::SetMessageBoxAnswer(nullptr);
    platform::ResetSys();
  }
  // Answers every question of the dialog with `answer` and records it; a question the
  // test did not expect fails it (and is answered No).
  void AnswerQuestions(int answer) {
    platform::SetMessageBoxAnswer([this, answer](const platform::MessageBoxRequest& request) {
      questions.push_back(request.text);
      return answer;
    });
  }
  void RefuseQuestions() {
    platform::SetMessageBoxAnswer([](const platform::MessageBoxRequest& request) {
      ADD_FAILURE() << "unexpected question: " << request.text;
      return platform::IDNO;
    });
  }

  // Creates the dialog; a batch request or settings go in before.
  void Open(const std::function<void(CSplitterDlg&)>& before = {}) {
    RefuseQuestions();
    dlg.m_panel.m_strHistoryPath = dir / "varo.mru";
    if (before) before(dlg);
    dlg.Create();
    if (dlg.IsEnded()) return;
    QWidget* w = dlg.Window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }

  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.Item(id)); }
  QComboBox* Combo(int id) { return qobject_cast<QComboBox*>(dlg.Item(id)); }
  QLineEdit* FolderField() { return Combo(IDC_FOLDER)->lineEdit(); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dlg.Item(id)); }
  std::string Text(int id) { return dlg.GetItemText(id); }
  std::string Status() { return Text(IDC_STATUS); }

  // Types text as the user does, one key event per character (any script).
  void Type(QWidget* field, const std::string& text) {
    field->setFocus();
    const QString s = QString::fromUtf8(text.c_str());
    for (QChar c : s) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &release);
    }
  }
  // Replaces the whole text as the user does: select all, then type.
  void Retype(QLineEdit* field, const std::string& text) {
    field->setFocus();
    field->selectAll();
    if (text.empty())
      QTest::keyClick(field, Qt::Key_Delete);
    else
      Type(field, text);
  }
  void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
  // Picks a unit with the keyboard, as the user does.
  void PickUnit(int index) {
    QComboBox* unit = Combo(IDC_UNIT);
    unit->setFocus();
    while (unit->currentIndex() < index) QTest::keyClick(unit, Qt::Key_Down);
    while (unit->currentIndex() > index) QTest::keyClick(unit, Qt::Key_Up);
  }
  // Chooses the source through the file chooser.
  void ChooseSource(const std::string& path) {
    platform::SetFileDialogAnswer([path](platform::FileDialog& d) {
      d.ChooseFile(path);
      return platform::IDOK;
    });
    Click(IDC_BROWSE_SOURCE);
    platform::SetFileDialogAnswer(nullptr);
  }
  // Waits until the dialog has shown the end of its n-th operation.
  bool WaitDone(int n = 1) {
    return QTest::qWaitFor([&] { return dlg.m_nCompleted >= n; }, 30000);
  }

  // Drops files on the window as a file manager does; true when the window took them.
  bool Drop(const std::string& path) {
    QMimeData mime;
    const std::string uri = "file://" + path + "\r\n";
    mime.setData("text/uri-list", QByteArray(uri.c_str()));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.Window(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.Window(), &drop);
    return enter.isAccepted() || drop.isAccepted();
  }

  TempDir dir;
  CSplitterDlg dlg;
  std::vector<std::string> questions;
};

}  // namespace varo::test
