#include "window/qt/native.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "window/resources.h"

namespace varo::platform {
namespace {

enum { ID_EDIT = 10, ID_COMBO, ID_LIST, ID_GO, ID_OTHER, ID_LABEL, ID_PATH, ID_BAR, ID_SECOND };

DialogTemplate TestTemplate() {
  DialogTemplate t;
  t.caption = "Проба";
  t.cx = 196;
  t.cy = 120;
  t.fontFace = "No Such Face";
  t.minimizeBox = true;
  using K = ControlKind;
  t.controls = {
      {ID_OTHER, K::PushButton, "...", 173, 26, 16, 14, style::TabStop},
      {ID_EDIT, K::Edit, "", 7, 26, 162, 12, style::TabStop},
      {ID_COMBO, K::DropDownCombo, "", 7, 48, 161, 68, style::TabStop | style::VScroll},
      {ID_SECOND, K::Edit, "", 7, 66, 30, 12, style::TabStop | style::ReadOnly},
      {ID_LIST, K::DropListCombo, "", 42, 66, 61, 62, style::TabStop},
      {ID_GO, K::DefPushButton, "Разрезать", 117, 65, 72, 15, style::TabStop | style::Disabled},
      {ID_LABEL, K::Label, "Файл:", 7, 14, 25, 11, style::Group},
      {IDC_STATIC, K::Divider, "", 7, 84, 182, 2, 0},
      {ID_PATH, K::Label, "", 9, 92, 176, 9, style::PathEllipsis},
      {ID_BAR, K::Progress, "", 7, 104, 182, 8, 0},
  };
  return t;
}

class TestDialog : public Dialog {
 public:
  TestDialog() : Dialog(TestTemplate()) {}
  std::vector<std::pair<int, int>> events;
  std::vector<std::string> dropped;
  std::vector<unsigned> sysCommands;
  bool OnCommand(int id, int notification) override {
    events.emplace_back(id, notification);
    return id != ID_HELP;
  }
  void OnDropFiles(const std::vector<std::string>& paths) override { dropped = paths; }
  void OnSysCommand(unsigned id) override {
    sysCommands.push_back(id);
    Dialog::OnSysCommand(id);
  }
  using Dialog::ShowSystemMenu;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg.Create();
    QWidget* w = dlg.Window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    dlg.events.clear();
  }
  void TearDown() override { dlg.Destroy(); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.Item(id)); }
  QComboBox* Combo(int id) { return qobject_cast<QComboBox*>(dlg.Item(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dlg.Item(id)); }
  int Count(int id, int notification) {
    int n = 0;
    for (auto& e : dlg.events) n += (e.first == id && e.second == notification);
    return n;
  }
  TestDialog dlg;
};

TEST_F(DialogTest, ControlsAreInTemplateOrderAtLeastTheirMinimumAndUnclipped) {
  QWidget* w = dlg.Window();
  EXPECT_EQ(w->windowTitle(), QString("Проба"));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  const DialogUnits& u = dlg.Units();
  ASSERT_GT(u.baseX, 3);
  ASSERT_GT(u.baseY, 8);
  // Positions come from dialog units.
  EXPECT_EQ(dlg.Item(ID_EDIT)->x(), u.ToPixelsX(7));
  EXPECT_EQ(dlg.Item(ID_EDIT)->width(), u.ToPixelsX(162));
  for (int id : {ID_EDIT, ID_COMBO, ID_SECOND, ID_LIST, ID_GO, ID_OTHER}) {
    QWidget* c = dlg.Item(id);
    EXPECT_GE(c->height(), c->sizeHint().height()) << id;
    EXPECT_LE(c->geometry().right(), w->width()) << id;
    EXPECT_LE(c->geometry().bottom(), w->height()) << id;
  }
  auto* label = qobject_cast<QLabel*>(dlg.Item(ID_LABEL));
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  EXPECT_GE(Button(ID_GO)->width(), Button(ID_GO)->fontMetrics().horizontalAdvance("Разрезать"));
  // Tab order is template order.
  EXPECT_EQ(dlg.Item(ID_OTHER)->nextInFocusChain(), dlg.Item(ID_EDIT));
  EXPECT_FALSE(dlg.IsItemEnabled(ID_GO));
  EXPECT_TRUE(dlg.IsItemReadOnly(ID_SECOND));
  EXPECT_FALSE(dlg.HasItem(999));
  EXPECT_EQ(dlg.GetItemText(999), "");
}

TEST_F(DialogTest, EditNotifiesProgramSetsAndUserEdits) {
  dlg.SetItemText(ID_EDIT, "/tmp/x");
  EXPECT_EQ(Count(ID_EDIT, EN_CHANGE), 1);
  dlg.SetItemText(ID_EDIT, "/tmp/x");  // the same text notifies again
  EXPECT_EQ(Count(ID_EDIT, EN_CHANGE), 2);
  // A text set by the program shows from its beginning.
  EXPECT_EQ(Edit(ID_EDIT)->cursorPosition(), 0);
  dlg.events.clear();
  Edit(ID_EDIT)->setFocus();
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_End);
  QTest::keyClicks(Edit(ID_EDIT), "yz");
  EXPECT_EQ(Count(ID_EDIT, EN_CHANGE), 2);
  EXPECT_EQ(dlg.GetItemText(ID_EDIT), "/tmp/xyz");
}

TEST_F(DialogTest, ComboNotifiesOnlyUserEditsAndPicks) {
  dlg.ComboAdd(ID_COMBO, "/one");
  dlg.ComboAdd(ID_COMBO, "/two");
  EXPECT_EQ(dlg.ComboGetCurSel(ID_COMBO), -1);  // adding selects nothing
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "");
  dlg.SetItemText(ID_COMBO, "/typed");
  dlg.ComboSetCurSel(ID_COMBO, 1);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/two");
  EXPECT_TRUE(dlg.events.empty());

  QLineEdit* field = Combo(ID_COMBO)->lineEdit();
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "/a");
  EXPECT_EQ(Count(ID_COMBO, CBN_EDITCHANGE), 2);
  // Enter adds nothing to the list and completes nothing.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(Combo(ID_COMBO)->count(), 2);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/a");
  // A pick by the user notifies a selection change.
  QTest::keyClick(field, Qt::Key_Up);
  EXPECT_EQ(Count(ID_COMBO, CBN_SELCHANGE), 1);

  dlg.ComboAdd(ID_LIST, "Byte");
  dlg.ComboAdd(ID_LIST, "Kilobyte");
  dlg.ComboSetItemData(ID_LIST, 1, 1024);
  dlg.ComboSetCurSel(ID_LIST, 0);
  EXPECT_EQ(Count(ID_LIST, CBN_SELCHANGE), 0);
  Combo(ID_LIST)->setFocus();
  QTest::keyClick(Combo(ID_LIST), Qt::Key_Down);
  EXPECT_EQ(Count(ID_LIST, CBN_SELCHANGE), 1);
  EXPECT_EQ(dlg.ComboGetCurSel(ID_LIST), 1);
  EXPECT_EQ(dlg.ComboGetItemData(ID_LIST, 1), 1024);
  EXPECT_EQ(dlg.GetItemText(ID_LIST), "Kilobyte");
}

TEST_F(DialogTest, ComboListOperations) {
  for (const char* s : {"/Data", "", "/папка"}) dlg.ComboAdd(ID_COMBO, s);
  EXPECT_EQ(dlg.ComboCount(ID_COMBO), 3);
  EXPECT_EQ(dlg.ComboText(ID_COMBO, 1), "");
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/data"), 0);
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/ПАПКА"), 2);
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/dat"), -1);
  dlg.SetItemText(ID_COMBO, "/field");
  dlg.ComboReset(ID_COMBO);
  EXPECT_EQ(dlg.ComboCount(ID_COMBO), 0);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "");
  EXPECT_EQ(dlg.ComboCount(ID_EDIT), -1);
}

TEST_F(DialogTest, BytesThatQtCannotShowAreReadBackUntilTheUserEdits) {
  const std::string bad = "/tmp/bad\xFF\xFEname";
  dlg.SetItemText(ID_EDIT, bad);
  EXPECT_EQ(dlg.GetItemText(ID_EDIT), bad);
  dlg.SetItemText(ID_COMBO, bad + "/dir");
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), bad + "/dir");
  dlg.ComboAdd(ID_COMBO, bad);
  dlg.ComboSetCurSel(ID_COMBO, 0);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), bad);
  EXPECT_EQ(dlg.ComboText(ID_COMBO, 0), bad);
  dlg.SetItemText(ID_PATH, bad);
  EXPECT_EQ(dlg.GetItemText(ID_PATH), bad);
  Edit(ID_EDIT)->setFocus();
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_End);
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_Backspace);
  EXPECT_EQ(dlg.GetItemText(ID_EDIT), "/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBDnam");
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonOnlyWhileEnabled) {
  Edit(ID_EDIT)->setFocus();
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_Return);
  EXPECT_EQ(Count(ID_GO, BN_CLICKED), 0);
  dlg.EnableItem(ID_GO, true);
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_Return);
  EXPECT_EQ(Count(ID_GO, BN_CLICKED), 1);
  QTest::keyClick(Combo(ID_COMBO)->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Count(ID_GO, BN_CLICKED), 2);
  // With the focus on another push button, Enter presses that one.
  Button(ID_OTHER)->setFocus();
  QTest::keyClick(Button(ID_OTHER), Qt::Key_Return);
  EXPECT_EQ(Count(ID_OTHER, BN_CLICKED), 1);
  EXPECT_EQ(Count(ID_GO, BN_CLICKED), 2);
}

TEST_F(DialogTest, FocusNotifiesEditFields) {
  Edit(ID_SECOND)->setFocus();
  EXPECT_EQ(Count(ID_SECOND, EN_SETFOCUS), 1);
  QTest::mouseClick(Edit(ID_EDIT), Qt::LeftButton);
  EXPECT_EQ(Count(ID_EDIT, EN_SETFOCUS), 1);
}

TEST_F(DialogTest, MaskSwitchesAndObserversFollowProgramTexts) {
  std::vector<std::string> seen;
  dlg.SetTextObserver(ID_PATH, [&](const std::string& s) { seen.push_back(s); });
  dlg.SetItemText(ID_PATH, "one");
  dlg.SetItemText(ID_PATH, "two");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  dlg.SetItemReadOnly(ID_EDIT, true);
  EXPECT_TRUE(dlg.IsItemReadOnly(ID_EDIT));
  EXPECT_TRUE(dlg.IsItemEnabled(ID_EDIT));
  dlg.EnableItem(ID_COMBO, false);
  EXPECT_FALSE(dlg.IsItemEnabled(ID_COMBO));
}

TEST_F(DialogTest, LongStatusTextIsShortenedOnScreenButReadWhole) {
  const std::string longText = "Operation failed: " + std::string(300, 'x') + ".bin end";
  dlg.SetItemText(ID_PATH, longText);
  auto* label = qobject_cast<QLabel*>(dlg.Item(ID_PATH));
  const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
  EXPECT_LE(need.width(), label->width());
  EXPECT_LE(need.height(), label->height());
  EXPECT_TRUE(label->text().startsWith("Operation failed: xxx"));
  EXPECT_TRUE(label->text().endsWith("xxx.bin end"));
  EXPECT_EQ(label->toolTip().toStdString(), longText);
  EXPECT_EQ(dlg.GetItemText(ID_PATH), longText);
}

TEST_F(DialogTest, ProgressShowsDoneOfTotal) {
  dlg.SetProgress(ID_BAR, 1, 4);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 2500);
  dlg.SetProgress(ID_BAR, 6000000000ull, 12000000000ull);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 5000);
  dlg.SetProgress(ID_BAR, 0, 0);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 0);
}

TEST_F(DialogTest, DroppedFilesReachTheDialogAsBytes) {
  auto* mime = new QMimeData;
  mime->setData("text/uri-list", "file:///tmp/drop%FF.bin\r\n");
  // A field passes file drops on to the dialog.
  QWidget* target = dlg.Item(ID_EDIT);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_EQ(dlg.dropped, (std::vector<std::string>{"/tmp/drop\xFF.bin"}));
  delete mime;
}

TEST_F(DialogTest, WindowMenuOpensOnAltSpaceAndRightClickAndRoutesCommands) {
  Menu& menu = dlg.GetSystemMenu();
  menu.AppendSeparator();
  menu.AppendItem(16, "&О программе");
  for (auto open : {std::function<void()>([&] { QTest::keyClick(dlg.Window(), Qt::Key_Space, Qt::AltModifier); }),
                    std::function<void()>([&] {
                      QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), dlg.Window()->mapToGlobal(QPoint(2, 2)));
                      QApplication::sendEvent(dlg.Window(), &e);
                    })}) {
    QStringList texts;
    QTimer::singleShot(0, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(popup, nullptr);
      for (QAction* a : popup->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
      popup->setActiveAction(popup->actions().last());
      QTest::keyClick(popup, Qt::Key_Return);
    });
    open();
    EXPECT_EQ(texts.size(), 4);
    EXPECT_EQ(texts.value(2), "-");
    EXPECT_EQ(texts.value(3), "&О программе");
  }
  EXPECT_EQ(dlg.sysCommands, (std::vector<unsigned>{16, 16}));
  dlg.OnSysCommand(SC_MINIMIZE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsIconic(); }, 2000));
  dlg.OnSysCommand(SC_CLOSE);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.Result(), IDCANCEL);
}

TEST_F(DialogTest, EscapeCancels) {
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_Escape);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.Result(), IDCANCEL);
}

class HelpApp : public Application {
 public:
  std::vector<int> commands;
  bool OnCommand(int id) override {
    commands.push_back(id);
    return true;
  }
};

TEST_F(DialogTest, F1RaisesTheHelpCommandOfTheApplication) {
  HelpApp app;
  QTest::keyClick(Edit(ID_EDIT), Qt::Key_F1);
  EXPECT_EQ(app.commands, std::vector<int>{ID_HELP});
  // The dialog saw it first.
  EXPECT_EQ(Count(ID_HELP, BN_CLICKED), 1);
}

TEST(IconOrigin, CentresWithTruncatingDivision) {
  struct Case {
    int client, icon, expected;
  } cases[] = {{36, 32, 2}, {33, 32, 1}, {32, 32, 0}, {29, 32, -1}, {0, 32, -15}};
  for (const Case& c : cases) {
    EXPECT_EQ(IconOrigin(c.client, c.client, c.icon, c.icon).x, c.expected) << c.client;
    EXPECT_EQ(IconOrigin(c.client, c.client, c.icon, c.icon).y, c.expected) << c.client;
  }
}

TEST(Resources, IconsAndStringsByIdentifier) {
  static const char* const xpm[] = {"2 2 1 1", ". c #FF0000", "..", ".."};
  RegisterIcon(7, Icon::FromXpm(xpm, xpm));
  EXPECT_FALSE(LoadIcon(7).IsNull());
  EXPECT_TRUE(LoadIcon(8).IsNull());
  RegisterString(9, "&О программе");
  EXPECT_EQ(LoadString(9), "&О программе");
  EXPECT_EQ(LoadString(10), "");
}

TEST(DialogModal, EndDialogDuringInitSkipsTheLoop) {
  class Quick : public Dialog {
   public:
    Quick() : Dialog(TestTemplate()) {}
    bool OnInitDialog() override {
      EndDialog(7);
      return true;
    }
  } quick;
  EXPECT_EQ(quick.DoModal(), 7);
}

TEST(DialogModal, HooksAfterTheDialogEndedReturnAtOnce) {
  class Waiting : public Dialog {
   public:
    Waiting() : Dialog(TestTemplate()) {}
    std::thread worker;
    std::atomic<bool> destroying{false};
    std::atomic<int> outcome{-1};
    bool OnInitDialog() override {
      worker = std::thread([this] {
        RunOnDialogThread([this] { EndDialog(3); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!destroying && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        outcome = !destroying ? 2 : RunOnDialogThread([] {}) ? 1 : 0;
      });
      return true;
    }
    // The dialog's thread waits for the worker here, as an owner does at shutdown.
    void OnDestroy() override {
      destroying = true;
      worker.join();
    }
  } waiting;
  EXPECT_EQ(waiting.DoModal(), 3);
  if (waiting.worker.joinable()) waiting.worker.join();
  EXPECT_EQ(waiting.outcome.load(), 0) << "2: the dialog was not destroyed within 20 s";
}

}  // namespace
}  // namespace varo::platform
