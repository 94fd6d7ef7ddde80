// The one dialog class as the dialog logic relies on it, on every window system: what is
// notified for the user's moves and the program's, texts read back byte for byte, the
// lists, the default button, timers, drops, the window menu's own commands, the modal
// loop with its workers, and a handler that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/window/dialog_fixture.h"
#include "window/resources.h"

namespace varo::test {
namespace {

using platform::BN_CLICKED;
using platform::CBN_EDITCHANGE;
using platform::CBN_SELCHANGE;
using platform::EN_CHANGE;
using platform::EN_SETFOCUS;
using Events = std::vector<std::pair<int, int>>;

TEST_F(DialogTest, EditNotifiesProgramSetsAndUserTyping) {
  std::vector<std::string> seen;
  dlg.SetTextObserver(ID_EDIT, [&](const std::string& s) {
    // Stored first, so seen.size() - 1 is the number of notifications already delivered: 0 on the
    // first call, 1 on the second.
    seen.push_back(s);
    // The observer comes before the notification.
    EXPECT_EQ(dlg.Count(ID_EDIT, EN_CHANGE), static_cast<int>(seen.size()) - 1);
  });
  dlg.SetItemText(ID_EDIT, "/tmp/x");
  dlg.SetItemText(ID_EDIT, "/tmp/x");  // the same text notifies again
  EXPECT_EQ(dlg.events, (Events{{ID_EDIT, EN_CHANGE}, {ID_EDIT, EN_CHANGE}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"/tmp/x", "/tmp/x"}));
  dlg.events.clear();
  // Typing appends at the end and notifies once per character: "yф" is three bytes but gives two
  // notifications.
  Type(dlg, ID_EDIT, "yф");
  EXPECT_EQ(dlg.Count(ID_EDIT, EN_CHANGE), 2);
  EXPECT_EQ(dlg.GetItemText(ID_EDIT), "/tmp/xyф");
  EXPECT_EQ(seen.size(), 2u) << "the observer follows the program's texts only";
}

TEST_F(DialogTest, FocusNotifiesEditFields) {
  // ID_SECOND goes first, so ID_EDIT gains the focus by a real change even if it held it when the
  // dialog opened. It also shows that a read-only field notifies.
  for (int id : {ID_SECOND, ID_EDIT}) {
    dlg.SetItemFocus(id);
    RunEvents();
    EXPECT_EQ(dlg.Count(id, EN_SETFOCUS), 1) << id;
  }
}

TEST_F(DialogTest, ComboNotifiesOnlyUserEditsAndPicks) {
  dlg.ComboAdd(ID_COMBO, "/one");
  dlg.ComboAdd(ID_COMBO, "/two");
  EXPECT_EQ(dlg.ComboGetCurSel(ID_COMBO), -1);  // adding selects nothing
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "");
  dlg.SetItemText(ID_COMBO, "/typed");
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/typed");
  // Selecting by index replaces the typed text with the item's text.
  dlg.ComboSetCurSel(ID_COMBO, 1);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/two");
  for (const char* unit : {"Byte", "Kilobyte", "Megabyte"}) dlg.ComboAdd(ID_LIST, unit);
  dlg.ComboSetItemData(ID_LIST, 1, 1024);
  dlg.ComboSetCurSel(ID_LIST, 0);
  // Everything up to here was done by the program, on both combos, so not a single event may have
  // been recorded.
  EXPECT_EQ(dlg.events, Events{});

  // The typed characters follow the "/two" left by the selection, and each one notifies once.
  Type(dlg, ID_COMBO, "/a");
  EXPECT_EQ(dlg.Count(ID_COMBO, CBN_EDITCHANGE), 2);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/two/a");
  // Enter adds nothing to the list.
  Press(dlg, Key::Enter);
  EXPECT_EQ(dlg.ComboCount(ID_COMBO), 2);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "/two/a");

  // A pick by the user notifies a selection change.
  dlg.SetItemFocus(ID_LIST);
  RunEvents();
  // The program selected index 0 earlier, so one step down lands on index 1, the item that carries
  // 1024.
  Press(dlg, Key::Down);
  EXPECT_EQ(dlg.Count(ID_LIST, CBN_SELCHANGE), 1);
  EXPECT_EQ(dlg.ComboGetCurSel(ID_LIST), 1);
  EXPECT_EQ(dlg.ComboGetItemData(ID_LIST, 1), 1024);
  EXPECT_EQ(dlg.GetItemText(ID_LIST), "Kilobyte");
}

TEST_F(DialogTest, ComboListOperations) {
  // An empty string is an item like the others and takes index 1, which puts "/папка" at index 2.
  for (const char* s : {"/Data", "", "/папка"}) dlg.ComboAdd(ID_COMBO, s);
  EXPECT_EQ(dlg.ComboCount(ID_COMBO), 3);
  EXPECT_EQ(dlg.ComboText(ID_COMBO, 1), "");
  // The search ignores case, for Cyrillic letters as well, but compares whole texts: "/dat" is
  // only a prefix of item 0 and gives -1.
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/data"), 0);
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/ПАПКА"), 2);
  EXPECT_EQ(dlg.ComboFindExact(ID_COMBO, "/dat"), -1);
  // Index 3 is one past the last item, so there is no data to return.
  EXPECT_EQ(dlg.ComboGetItemData(ID_COMBO, 3), -1);
  dlg.SetItemText(ID_COMBO, "/field");
  // A reset clears the field along with the list, so "/field" is gone too.
  dlg.ComboReset(ID_COMBO);
  EXPECT_EQ(dlg.ComboCount(ID_COMBO), 0);
  EXPECT_EQ(dlg.GetItemText(ID_COMBO), "");
  // -1 tells a control that has no list from a combo whose list is empty, which gives 0.
  EXPECT_EQ(dlg.ComboCount(ID_EDIT), -1);
}

TEST_F(DialogTest, BytesThatAreNotUtf8AreReadBackUntilTheUserEdits) {
  // The bytes FF and FE never occur in valid UTF-8, so a control that keeps text as Unicode cannot
  // hold them unchanged. The escape ends before "name" because n is not a hex digit.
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
  EraseLast(dlg, ID_EDIT);
  // Once the user has edited, the text comes from what the control displays: each bad byte reads
  // as U+FFFD, in UTF-8 EF BF BD, and the last letter is gone.
  EXPECT_EQ(dlg.GetItemText(ID_EDIT), "/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBDnam");
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonOnlyWhileEnabledAndEscapeCancels) {
  dlg.SetItemFocus(ID_EDIT);
  RunEvents();
  dlg.events.clear();
  Press(dlg, Key::Enter);
  EXPECT_EQ(dlg.Count(ID_GO, BN_CLICKED), 0) << "the default button is disabled";
  dlg.EnableItem(ID_GO, true);
  Press(dlg, Key::Enter);
  EXPECT_EQ(dlg.Count(ID_GO, BN_CLICKED), 1);
  // With the focus on another push button, Enter presses that one.
  dlg.SetItemFocus(ID_OTHER);
  RunEvents();
  Press(dlg, Key::Enter);
  EXPECT_EQ(dlg.Count(ID_OTHER, BN_CLICKED), 1);
  // Still the one press from before: the default button gets nothing while another push button has
  // the focus.
  EXPECT_EQ(dlg.Count(ID_GO, BN_CLICKED), 1);
  EXPECT_FALSE(dlg.IsEnded());
  Press(dlg, Key::Escape);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.Result(), platform::IDCANCEL);
}

TEST_F(DialogTest, SwitchesOfTheControls) {
  EXPECT_FALSE(dlg.IsItemEnabled(ID_GO));
  EXPECT_TRUE(dlg.IsItemReadOnly(ID_SECOND));
  dlg.SetItemReadOnly(ID_EDIT, true);
  EXPECT_TRUE(dlg.IsItemReadOnly(ID_EDIT));
  // Read-only and enabled are separate states; setting the first must leave the second alone.
  EXPECT_TRUE(dlg.IsItemEnabled(ID_EDIT));
  dlg.SetItemReadOnly(ID_EDIT, false);
  EXPECT_FALSE(dlg.IsItemReadOnly(ID_EDIT));
  dlg.EnableItem(ID_COMBO, false);
  EXPECT_FALSE(dlg.IsItemEnabled(ID_COMBO));
  // Unknown identifiers are ignored; reads give empty values.
  dlg.EnableItem(4242, true);
  EXPECT_FALSE(dlg.IsItemEnabled(4242));
  EXPECT_FALSE(dlg.HasItem(4242));
  EXPECT_EQ(dlg.GetItemText(4242), "");
}

TEST_F(DialogTest, LongStatusTextIsShortenedOnScreenButReadWhole) {
  // 18 + 300 + 8 = 326 characters, far more than the label can show at its width.
  const std::string longText = "Operation failed: " + std::string(300, 'x') + ".bin end";
  dlg.SetItemText(ID_PATH, longText);
  const std::string shown = dlg.ShownText(ID_PATH);
  EXPECT_LT(shown.size(), longText.size());
  // The cut falls in the middle: rfind at position 0 tests the prefix, and the last 11 characters
  // are compared below, so both the message and the file's ending stay visible.
  EXPECT_EQ(shown.rfind("Operation failed: xxx", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 11), "xxx.bin end") << shown;
  EXPECT_EQ(dlg.ItemToolTip(ID_PATH), longText);
  EXPECT_EQ(dlg.GetItemText(ID_PATH), longText);
  // A text that fits is shown whole, without a tooltip.
  dlg.SetItemText(ID_PATH, "Source file ready");
  EXPECT_EQ(dlg.ShownText(ID_PATH), "Source file ready");
  // The tooltip of the earlier long text must not outlive it.
  EXPECT_EQ(dlg.ItemToolTip(ID_PATH), "");
}

TEST_F(DialogTest, CaptionAndProgressByProgram) {
  dlg.SetWindowText("Разрезать 42% — Varo");
  EXPECT_EQ(dlg.GetWindowText(), "Разрезать 42% — Varo");
  // Progress is kept in ten-thousandths: 1 of 4 is 10000 / 4 = 2500.
  dlg.SetProgress(ID_BAR, 1, 4);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 2500);
  // Both numbers exceed 32 bits, so narrowing either of them would spoil the ratio.
  dlg.SetProgress(ID_BAR, 6000000000ull, 12000000000ull);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 5000);
  // 10000 / 3 is 3333.3, and the fraction is dropped.
  dlg.SetProgress(ID_BAR, 1, 3);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 3333);
  // A total of zero gives 0 instead of a division by zero.
  dlg.SetProgress(ID_BAR, 0, 0);
  EXPECT_EQ(dlg.ProgressPermyriad(ID_BAR), 0);
  dlg.SetProgressText(ID_BAR, "1 из 3");
  EXPECT_EQ(dlg.ProgressText(ID_BAR), "1 из 3");
  EXPECT_EQ(dlg.ShownText(ID_BAR), "1 из 3");
  dlg.SetProgressText(ID_BAR, "");
  EXPECT_EQ(dlg.ProgressText(ID_BAR), "");
  // A control that is not a progress bar gives -1, which no real position can be.
  EXPECT_EQ(dlg.ProgressPermyriad(ID_EDIT), -1);
}

TEST_F(DialogTest, TimersRepeatUntilKilled) {
  dlg.SetTimer(7, 10);
  ASSERT_TRUE(RunEventsUntil([&] { return dlg.timers.size() >= 3; })) << "the timer did not repeat";
  dlg.KillTimer(7);
  // Taken after the kill, so ticks that arrived before it do not matter.
  const size_t seen = dlg.timers.size();
  // The predicate never holds, so events run until the limit, long enough for a timer still alive
  // to add to the count.
  RunEventsUntil([] { return false; }, 100);
  EXPECT_EQ(dlg.timers.size(), seen);
  EXPECT_EQ(dlg.timers.front(), 7);
}

TEST_F(DialogTest, DroppedFilesReachTheDialogUnlessItRefusesThem) {
  const std::vector<std::string> paths{TempPath("фильм 1.mkv"), TempPath("b.@0")};
  DropFiles(dlg, paths);
  // One drop of two files makes one entry holding both paths in order. The check is fatal because
  // the next line indexes the entry.
  ASSERT_EQ(dlg.drops.size(), 1u);
  EXPECT_EQ(dlg.drops[0], paths);
  // CanDropFiles reads this flag, so the next drop must not reach OnDropFiles and the count stays
  // at 1.
  dlg.dropsAllowed = false;
  DropFiles(dlg, {TempPath("a.bin")});
  EXPECT_EQ(dlg.drops.size(), 1u);
}

TEST_F(DialogTest, TheCloseBoxAsksTheDialog) {
  int closes = 0;
  bool refuse = true;
  dlg.onClose = [&] {
    ++closes;
    // The hook holds refuse by reference, so the same hook first keeps the dialog open and later
    // ends it.
    if (!refuse) dlg.EndDialog(platform::IDCANCEL);
  };
  CloseBox(dlg);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(dlg.IsEnded());
  refuse = false;
  CloseBox(dlg);
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.Result(), platform::IDCANCEL);
}

TEST_F(DialogTest, WindowMenuItemsAndTheWindowSystemsOwnCommands) {
  platform::Menu& menu = dlg.GetSystemMenu();
  menu.AppendSeparator();
  menu.AppendItem(16, "&О программе");
  menu.SetChecked(16, true);
  const auto& items = menu.Items();
  // The separator and the item just appended, plus at least one entry the menu already had. Fatal,
  // because the checks below index from the end.
  ASSERT_GE(items.size(), 3u);
  EXPECT_TRUE(items[items.size() - 2].separator);
  EXPECT_EQ(items.back().id, 16u);
  EXPECT_EQ(items.back().text, "&О программе");
  EXPECT_TRUE(items.back().checked);
  // No sysHandler is set, so the recorder passes the command to the base class. Minimising may
  // take effect later, hence the wait.
  dlg.OnSysCommand(platform::SC_MINIMIZE);
  EXPECT_TRUE(RunEventsUntil([&] { return dlg.IsIconic(); }, 2000)) << "not minimised";
  dlg.OnSysCommand(platform::SC_CLOSE);
  RunEvents();
  EXPECT_TRUE(dlg.IsEnded());
  EXPECT_EQ(dlg.Result(), platform::IDCANCEL);
}

class HelpApp : public platform::Application {
 public:
  std::vector<int> commands;
  bool OnCommand(int id) override {
    commands.push_back(id);
    return true;
  }
};

TEST_F(DialogTest, F1RaisesTheHelpCommandOfTheApplication) {
  HelpApp app;
  // Connects the application to the fixture's dialog. The dialog outlives app, which goes away at
  // the end of the test body.
  app.m_pMainWnd = &dlg;
  dlg.SetItemFocus(ID_EDIT);
  RunEvents();
  Press(dlg, Key::F1);
  ASSERT_TRUE(RunEventsUntil([&] { return !app.commands.empty(); }, 2000)) << "F1 raised no help request";
  EXPECT_EQ(app.commands, std::vector<int>{platform::ID_HELP});
  // The dialog saw it first.
  EXPECT_EQ(dlg.Count(platform::ID_HELP, BN_CLICKED), 1);
}

TEST(IconOrigin, CentresWithTruncatingDivision) {
  struct Case {
    // The expected values follow (client - icon + 1) / 2 with truncation toward zero: 36 gives 5 /
    // 2 = 2, 29 gives -2 / 2 = -1, and 0 gives -31 / 2 = -15, where rounding down would give -16.
    int client, icon, expected;
  } cases[] = {{36, 32, 2}, {33, 32, 1}, {32, 32, 0}, {29, 32, -1}, {0, 32, -15}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IconOrigin(c.client, c.client, c.icon, c.icon).x, c.expected) << c.client;
    EXPECT_EQ(platform::IconOrigin(c.client, c.client, c.icon, c.icon).y, c.expected) << c.client;
  }
}

TEST(Resources, IconsAndStringsByIdentifier) {
  // The header line reads: 2 wide, 2 high, 1 colour, 1 character per pixel.
  static const char* const xpm[] = {"2 2 1 1", ". c #FF0000", "..", ".."};
  platform::RegisterIcon(7, platform::Icon::FromXpm(xpm, xpm));
  EXPECT_FALSE(platform::LoadIcon(7).IsNull());
  // Identifiers 8 here and 10 below were never registered: a missing icon is null and a missing
  // string is empty, with no error.
  EXPECT_TRUE(platform::LoadIcon(8).IsNull());
  platform::RegisterString(9, "&О программе");
  EXPECT_EQ(platform::LoadString(9), "&О программе");
  EXPECT_EQ(platform::LoadString(10), "");
}

// Ends itself as soon as it is made.
struct Quick : Recorder {
  explicit Quick(int ending) : m_ending(ending) {}
  bool OnInitDialog() override {
    // Called before the modal loop starts, so DoModal has to notice that the dialog has already
    // ended and return this value.
    EndDialog(m_ending);
    return true;
  }
  int m_ending;
};

TEST(DialogModal, EndDialogDuringInitSkipsTheLoop) {
  Quick quick(42);
  EXPECT_EQ(RunModal([&] { return quick.DoModal(); }), 42);
  EXPECT_FALSE(quick.HasItem(ID_EDIT)) << "the window is still there";
}

// A worker hands work to the dialog's thread while the modal loop runs; once the dialog
// ends, it is refused at once instead of waiting for a loop that is gone.
TEST(DialogModal, WorkersRunOnTheDialogThreadUntilItEnds) {
  struct Working : Recorder {
    std::thread worker;
    // Written only by the work run on the dialog's thread and read by the test after the join, so
    // it needs no lock.
    std::vector<std::string> seen;
    std::atomic<bool> lateRefused{false};
    std::atomic<bool> modalReturned{false};
    bool OnInitDialog() override {
      // The worker starts before the loop does, so its first call may have to wait until the loop
      // can run it.
      worker = std::thread([this] {
        for (const char* status : {"Spill in progress", "Spill suspended", "Operation complete"})
          RunOnDialogThread([this, status] {
            SetItemText(ID_PATH, status);
            seen.push_back(GetItemText(ID_PATH));
          });
        RunOnDialogThread([this] { EndDialog(platform::IDOK); });
        // The limit keeps a dialog that never returns from holding the worker for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!modalReturned && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Made only after DoModal has returned, when no loop is left to run the work; false means
        // refused.
        lateRefused = !RunOnDialogThread([] {});
      });
      return true;
    }
  } working;
  EXPECT_EQ(RunModal([&] { return working.DoModal(); }), platform::IDOK);
  // Must be set before the join: the worker waits for this flag, and joining first would hold both
  // until the 20 seconds are over.
  working.modalReturned = true;
  working.worker.join();
  EXPECT_EQ(working.seen, (std::vector<std::string>{"Spill in progress", "Spill suspended", "Operation complete"}));
  EXPECT_TRUE(working.lateRefused);
}

// The dialog's thread waits for a worker in OnDestroy, as an owner does at shutdown: the
// worker's call made meanwhile is refused instead of waiting for the dialog's thread.
TEST(DialogModal, HooksAfterTheDialogEndedReturnAtOnce) {
  struct Waiting : Recorder {
    std::thread worker;
    std::atomic<bool> destroying{false};
    std::atomic<int> outcome{-1};
    bool OnInitDialog() override {
      worker = std::thread([this] {
        RunOnDialogThread([this] { EndDialog(3); });
        // Waiting for the flag puts the next call inside OnDestroy, while the dialog's thread is
        // blocked in join.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!destroying && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // 0 means refused as expected, 1 that the work was accepted, 2 that OnDestroy did not come
        // in time; -1 stays if the worker never got this far.
        outcome = !destroying ? 2 : RunOnDialogThread([] {}) ? 1 : 0;
      });
      return true;
    }
    void OnDestroy() override {
      // Set before the join, since the worker makes its second call only after seeing it. If that
      // call waited for the dialog's thread, the two threads would block each other for ever.
      destroying = true;
      worker.join();
    }
  } waiting;
  EXPECT_EQ(RunModal([&] { return waiting.DoModal(); }), 3);
  // Needed when OnDestroy did not run: destroying a std::thread that is still joinable terminates
  // the whole program.
  if (waiting.worker.joinable()) waiting.worker.join();
  EXPECT_EQ(waiting.outcome.load(), 0) << "2: the dialog was not destroyed within 20 s";
}

// Nothing unwinds through the window system's loop: the dialog ends and DoModal throws.
TEST(DialogModal, AnExceptionInAHandlerEndsTheDialogAndComesOutOfDoModal) {
  struct Throws : Recorder {
    bool OnInitDialog() override {
      // The timer makes the handler throw from inside the running loop and not during
      // initialisation.
      SetTimer(1, 1);
      return true;
    }
    void OnTimer(int) override { throw std::runtime_error("handler failed"); }
  } throws;
  EXPECT_THROW(RunModal([&] { return throws.DoModal(); }), std::runtime_error);
  EXPECT_FALSE(throws.HasItem(ID_EDIT)) << "the window is still there";
  // The dialog opens again afterwards.
  Quick again(5);
  // An exception left over from the run before would come out here in place of the 5.
  EXPECT_EQ(RunModal([&] { return again.DoModal(); }), 5);
}

}  // namespace
}  // namespace varo::test
