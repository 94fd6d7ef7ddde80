// The main dialog on Win32, as the user drives it: typing a source and a folder, the
// control masks that follow, the units and figures as typed, the action button through start,
// pause, resume and completion with the fragments on disk, the window menu's About box, drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/operation.h"
#include "platform/sys.h"
#include "window/message_box.h"
#include "tests/platform/win32/win32_test_util.h"
#include "tests/window/win32/win32_window_test_util.h"
#include "ui/about_dlg.h"
#include "ui/control_panel.h"
#include "ui/figures.h"
#include "ui/resource.h"
#include "ui/resources.h"
#include "ui/splitter_dlg.h"
#include "ui/texts.h"

#include <oleacc.h>

namespace varo::test {
namespace {

// The mask the controls show now, in the bits of the control masks.
int MaskOf(CSplitterDlg& dlg) {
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

// Holds the worker in its writes once `after` bytes are done, until released or
// cancelled, so that a test sees it running at a known point.
struct Hold {
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t after = 0;
  bool held = false;
  bool reached = false;
  DWORD dialogThread = 0;
} g_hold;

void WaitWhileHeld() {
  if (::GetCurrentThreadId() == g_hold.dialogThread) return;  // the history, never held
  std::unique_lock<std::mutex> lock(g_hold.mutex);
  if (!g_hold.held || !g_pOperation || g_pOperation->BytesDone() < g_hold.after) return;
  g_hold.reached = true;
  g_hold.cond.notify_all();
  while (g_hold.held && !(g_pOperation && g_pOperation->Gate().IsCancelled()))
    g_hold.cond.wait_for(lock, std::chrono::milliseconds(1));
}

ssize_t HeldPwrite(int fd, const void* buf, size_t count, off_t offset) {
  WaitWhileHeld();
  return platform::RealSys().pwrite(fd, buf, count, offset);
}
ssize_t HeldWrite(int fd, const void* buf, size_t count) {
  WaitWhileHeld();
  return platform::RealSys().write(fd, buf, count);
}


constexpr size_t kPart = 1u << 20;

// A drop as the shell hands it over: a DROPFILES block of wide names.
HDROP MakeDrop(const std::string& path) {
  const std::wstring name = Wide(path);
  const size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), name.c_str(), name.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}


class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hold.dialogThread = ::GetCurrentThreadId();
    // One folder in the history: the field is too narrow to type a long path into it.
    ::CreateDirectoryW(Wide(dir / "out").c_str(), nullptr);
    WriteFile(dir / "varo.mru", dir / "out" + "\n");
    dlg.m_panel.m_strHistoryPath = dir / "varo.mru";
    // One fragment at a time, so that the hold stops the worker at a known fragment.
    dlg.m_op.SetParallelism(1);
    dlg.Create();
    ASSERT_NE(dlg.Window(), nullptr);
    Pump(dlg.Window());
  }
  void TearDown() override {
    Release();
    dlg.Destroy();
    Pump();
    platform::ResetSys();
  }

  HWND W() { return dlg.Window(); }
  HWND Item(int id) { return dlg.Item(id); }
  std::string Text(int id) { return dlg.GetItemText(id); }
  std::string Status() { return Text(IDC_STATUS); }

  // Replaces the text of an edit field (or of the folder combo box's field) as the user
  // does: select all, then type.
  void Retype(int id, const std::string& text) {
    HWND field = id == IDC_FOLDER ? ::GetWindow(Item(id), GW_CHILD) : Item(id);
    ::SetFocus(field);
    ::SendMessageW(field, EM_SETSEL, 0, -1);
    ::SendMessageW(field, WM_CHAR, VK_BACK, 1);
    Type(field, platform::Widen(text));
    Pump(W());
  }
  // Picks an entry of the unit list as the user does, with the arrow keys.
  void PickUnit(int index) {
    ::SetFocus(Item(IDC_UNIT));
    ::SendMessageW(Item(IDC_UNIT), WM_KEYDOWN, VK_HOME, 1);
    for (int i = 0; i < index; ++i) ::SendMessageW(Item(IDC_UNIT), WM_KEYDOWN, VK_DOWN, 1);
    Pump(W());
  }
  // The user takes the first folder of the history with the arrow key.
  void PickFolderFromHistory() {
    HWND field = ::GetWindow(Item(IDC_FOLDER), GW_CHILD);
    ::SetFocus(field);
    ::SendMessageW(Item(IDC_FOLDER), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SendMessageW(field, WM_KEYDOWN, VK_DOWN, 1);
    Pump(W());
  }
  void Click(int id) {
    ::SendMessageW(Item(id), BM_CLICK, 0, 0);
    Pump(W());
  }

  void HoldAfter(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(g_hold.mutex);
      g_hold.after = bytes;
      g_hold.held = true;
      g_hold.reached = false;
    }
    platform::Sys().pwrite = HeldPwrite;
    platform::Sys().write = HeldWrite;
  }
  bool WaitHeld() {
    return PumpUntil([] {
      std::lock_guard<std::mutex> lock(g_hold.mutex);
      return g_hold.reached;
    }, W(), std::chrono::seconds(20));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(g_hold.mutex);
    g_hold.held = false;
    g_hold.cond.notify_all();
  }
  bool WaitDone(int count = 1) {
    return PumpUntil([&] { return dlg.m_nCompleted >= count; }, W(), std::chrono::seconds(20));
  }

  TempDir dir;
  CSplitterDlg dlg;
};

TEST_F(MainDialog, MasksFollowTheSourceAndTheDestination) {
  EXPECT_EQ(MaskOf(dlg), MASK_SOURCE_ONLY);
  EXPECT_EQ(Text(IDC_START), "Разрезать");
  const std::string file = dir / "фильм 1.mkv";
  WriteFile(file, Pattern(3000));

  struct Step {
    std::string source;
    int mask;
    std::string button, status, folder;
  };
  const Step steps[] = {
      {file, MASK_SPILL_READY & 0x7F, "Spill", "Source file ready", dir.Path()},
      {dir / "фильм 1.mkv.@0", MASK_BUILD_READY, "Build", "Source file ready", dir.Path()},
      {dir / "нет.bin", MASK_SOURCE_ONLY, "Build", "Source file not found", dir.Path()},
  };
  WriteFile(dir / "фильм 1.mkv.@0", Pattern(10));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.source);
    Retype(IDC_SOURCE, s.source);
    EXPECT_EQ(MaskOf(dlg), s.mask);
    EXPECT_EQ(Text(IDC_START), s.button);
    EXPECT_EQ(Status(), s.status);
    EXPECT_EQ(Text(IDC_FOLDER), s.folder);
    // What the user sees is what the program holds.
    EXPECT_EQ(TextOf(Item(IDC_START)), platform::Widen(s.button));
  }
  // A destination that cannot be written to keeps the action button off; typing stops
  // at the field's width, so a short name.
  Retype(IDC_SOURCE, file);
  Retype(IDC_FOLDER, "Q:\\нет");
  EXPECT_EQ(MaskOf(dlg), MASK_NO_DESTINATION);
  // A long path does not fit: typing stops at the field's width.
  Retype(IDC_FOLDER, dir / "out");
  EXPECT_LT(Text(IDC_FOLDER).size(), (dir / "out").size());
  PickFolderFromHistory();
  EXPECT_EQ(Text(IDC_FOLDER), dir / "out");
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
  EXPECT_EQ(test::List(dir.Path()), (std::vector<std::string>{"out", "varo.mru", "фильм 1.mkv", "фильм 1.mkv.@0"}))
      << "the write probe left something behind";
}

TEST_F(MainDialog, SpillThroughPauseResumeAndCompletion) {
  const std::string source = Pattern((5u << 19) + 123);
  const std::string file = dir / "big файл.bin";
  WriteFile(file, source);
  Retype(IDC_SOURCE, file);
  PickFolderFromHistory();
  ASSERT_EQ(Text(IDC_FOLDER), dir / "out");
  PickUnit(UNIT_MEGABYTE);
  ASSERT_EQ(dlg.ComboGetCurSel(IDC_UNIT), UNIT_MEGABYTE);
  Retype(IDC_SIZE, "1");
  const int mask = MaskOf(dlg);
  ASSERT_EQ(mask, MASK_SPILL_READY & 0x7F);

  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld()) << "the worker did not reach its second fragment; status: " << Status();
  Pump(W());
  EXPECT_EQ(Text(IDC_START), "Stop");
  EXPECT_EQ(Status(), "Spill in progress");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  EXPECT_TRUE(PumpUntil([&] { return dlg.ProgressPermyriad(IDC_PROGRESS) > 0; }, W(), std::chrono::seconds(5)));

  // The bar and the caption tell how far it is.
  EXPECT_TRUE(PumpUntil([&] { return !dlg.ProgressText(IDC_PROGRESS).empty(); }, W(), std::chrono::seconds(5)));
  EXPECT_NE(TextOf(W()).find(L"%"), std::wstring::npos) << platform::Narrow(TextOf(W()));

  // The close box while it runs asks first; No keeps the job and the window.
  std::vector<std::string> asked;
  platform::SetMessageBoxAnswer([&](const platform::MessageBoxRequest& request) {
    asked.push_back(request.text);
    return platform::IDNO;
  });
  ::SendMessageW(W(), WM_CLOSE, 0, 0);
  platform::SetMessageBoxAnswer(nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{text::kSpillCloseQuestion});
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_RUNNING);
  // Nor does a drop change the source meanwhile.
  WriteFile(dir / "другой.bin", Pattern(10));
  ::SendMessageW(W(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(dir / "другой.bin")), 0);
  EXPECT_EQ(Text(IDC_SOURCE), file);

  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Continue");
  EXPECT_EQ(Status(), "Spill suspended");
  EXPECT_EQ(dlg.m_op.State(), OPSTATE_SUSPENDED);
  // Paused, the bar says so instead of a speed and a time left.
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS), std::to_string(dlg.ProgressPermyriad(IDC_PROGRESS) / 100) + "%  paused");
  Release();

  Click(IDC_START);
  EXPECT_EQ(Text(IDC_START), "Stop");
  EXPECT_EQ(Status(), "Spill in progress");
  ASSERT_TRUE(WaitDone()) << "the spill did not complete";
  EXPECT_EQ(Text(IDC_START), "Spill");
  EXPECT_EQ(Status(), "Operation complete");
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Wrote 3 fragments, 3 recovery files and big файл.bin.@sha256");
  // Too long for the bar: the list's name is shortened, the counts stay.
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS).rfind("Wrote 3 fragments, 3 recovery files and ", 0), 0u)
      << dlg.ShownText(IDC_PROGRESS);
  EXPECT_EQ(MaskOf(dlg), mask);  // no state of the operation changes the mask

  // The fragments and their checksum list, nothing half written beside them.
  EXPECT_EQ(test::ListWithoutRecovery(dir / "out"), (std::vector<std::string>{"big файл.bin.@0", "big файл.bin.@1",
                                                                "big файл.bin.@2", "big файл.bin.@sha256"}));
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(ReadFile(dir / ("out\\big файл.bin.@" + std::to_string(i))) == source.substr(i * kPart, kPart)) << i;
  // The destination went on top of the history beside the program.
  EXPECT_EQ(ReadFile(dir / "varo.mru").substr(0, (dir / "out").size()), dir / "out");
}

// The system's question is open when the job ends by itself: it goes, and the window
// stays with the outcome.
TEST_F(MainDialog, TheCloseQuestionIsWithdrawnWhenTheJobEnds) {
  WriteFile(dir / "big.bin", Pattern((5u << 19) + 123));
  Retype(IDC_SOURCE, dir / "big.bin");
  PickUnit(UNIT_MEGABYTE);
  Retype(IDC_SIZE, "1");
  HoldAfter(kPart);
  Click(IDC_START);
  ASSERT_TRUE(WaitHeld());
  static HWND s_owner;
  static bool s_asked;
  s_owner = W();
  s_asked = false;
  // Once the question is up, the job is let go.
  ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
    HWND box = ::FindWindowW(L"#32770", platform::Widen(text::kCaption).c_str());
    if (!box || ::GetWindow(box, GW_OWNER) != s_owner) return;
    ::KillTimer(nullptr, id);
    s_asked = true;
    std::lock_guard<std::mutex> lock(g_hold.mutex);
    g_hold.held = false;
    g_hold.cond.notify_all();
  });
  // Should the question stay, a No after the deadline lets the test go on (and fail).
  static bool s_rescued;
  s_rescued = false;
  const UINT_PTR rescue = ::SetTimer(nullptr, 0, 15000, [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
    ::KillTimer(nullptr, id);
    HWND box = ::FindWindowW(L"#32770", platform::Widen(text::kCaption).c_str());
    if (!box || ::GetWindow(box, GW_OWNER) != s_owner) return;
    s_rescued = true;
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(platform::IDNO, platform::BN_CLICKED), 0);
  });
  ::SendMessageW(W(), WM_CLOSE, 0, 0);
  ::KillTimer(nullptr, rescue);
  EXPECT_TRUE(s_asked);
  EXPECT_FALSE(s_rescued) << "the question stayed after the job had ended";
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(dlg.IsEnded());
  EXPECT_EQ(Status(), "Operation complete");
}

// A failure text too long for one line takes a second, keeps its wording and the ends of
// its names, and gives the whole as the status line's tooltip; the join's check is on
// the bar.
TEST_F(MainDialog, ALongFailureTextKeepsWhatMatters) {
  const std::string name = "фильм-с-очень-длинным-названием-из-отпуска.bin";
  WriteFile(dir / name, Pattern(3000));
  // A set without recovery data, so that the last join fails.
  dlg.m_op.SetRecovery(0);
  Retype(IDC_SOURCE, dir / name);
  PickUnit(UNIT_BYTE);
  Retype(IDC_SIZE, "1000");
  Click(IDC_START);
  ASSERT_TRUE(WaitDone());
  ASSERT_TRUE(::DeleteFileW(Wide(dir / name).c_str()));
  Retype(IDC_SOURCE, dir / (name + ".@0"));
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(2));
  // The bar says what was verified; too long for it, the list's name gives way.
  EXPECT_EQ(dlg.ProgressText(IDC_PROGRESS), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(dlg.ItemToolTip(IDC_PROGRESS), "Verified 3 fragments against " + name + ".@sha256");
  EXPECT_EQ(dlg.ShownText(IDC_PROGRESS).rfind("Verified 3 fragments against ", 0), 0u);
  ASSERT_TRUE(::DeleteFileW(Wide(dir / name).c_str()));
  ::DeleteFileW(Wide(dir / (name + ".@2")).c_str());
  Click(IDC_START);
  ASSERT_TRUE(WaitDone(3));
  const std::string whole = "Operation failed: " + name + ".@2 is missing (" + name + ".@sha256 lists 3 fragments)";
  EXPECT_EQ(Status(), whole);
  const std::string shown = platform::Narrow(TextOf(Item(IDC_STATUS)));
  EXPECT_NE(shown, whole);
  EXPECT_EQ(shown.rfind("Operation failed: ", 0), 0u) << shown;
  for (const char* kept : {".@2 is missing (", ".@sha256 lists 3 fragments)"})
    EXPECT_NE(shown.find(kept), std::string::npos) << kept << " in " << shown;
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), whole);
  // All of it inside the control, which stays between the row above and the bar.
  RECT label{}, start{}, bar{};
  ::GetWindowRect(Item(IDC_STATUS), &label);
  ::GetWindowRect(Item(IDC_START), &start);
  ::GetWindowRect(Item(IDC_PROGRESS), &bar);
  EXPECT_GE(label.top, start.bottom);
  EXPECT_LE(label.bottom, bar.top);
  HDC dc = ::GetDC(Item(IDC_STATUS));
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(Item(IDC_STATUS), WM_GETFONT, 0, 0)));
  RECT need{0, 0, label.right - label.left, 0};
  const std::wstring wide = TextOf(Item(IDC_STATUS));
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(Item(IDC_STATUS), dc);
  EXPECT_LE(need.right, label.right - label.left) << shown;
  EXPECT_LE(need.bottom, label.bottom - label.top) << shown;
  // A text that fits: one line and no tooltip.
  Retype(IDC_SOURCE, dir / (name + ".@0"));
  EXPECT_EQ(platform::Narrow(TextOf(Item(IDC_STATUS))), "Source file ready");
  EXPECT_EQ(dlg.ItemToolTip(IDC_STATUS), "");
}

// What a screen reader is told of each control, read through MSAA as one reads it.
TEST_F(MainDialog, FieldsListsAndChooserButtonsCarryAccessibleNames) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const struct {
    HWND window;
    const wchar_t* name;
  } cases[] = {
      {Item(IDC_SOURCE), L"Файл"},
      {Item(IDC_FOLDER), L"Папка"},
      {::GetWindow(Item(IDC_FOLDER), GW_CHILD), L"Папка"},  // its field, where one types
      {Item(IDC_SIZE), L"Размер части"},
      {Item(IDC_UNIT), L"Единица размера"},
      {Item(IDC_BROWSE_SOURCE), L"Choose the file"},
      {Item(IDC_BROWSE_FOLDER), L"Choose the folder"},
      {Item(IDC_START), L"Разрезать"},  // the system's own name: the button's text
  };
  for (const auto& c : cases) {
    IAccessible* accessible = nullptr;
    ASSERT_EQ(::AccessibleObjectFromWindow(c.window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                           reinterpret_cast<void**>(&accessible)),
              S_OK)
        << platform::Narrow(c.name);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &name), S_OK) << platform::Narrow(c.name);
    EXPECT_EQ(std::wstring(name ? name : L""), c.name);
    // The rest is the system's: a field is still an editable text, a list a combo box.
    VARIANT role{};
    EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.vt, VT_I4);
    ::SysFreeString(name);
    accessible->Release();
  }
  ::CoUninitialize();
}

TEST_F(MainDialog, EachUnitAndFigureAsTypedGivesItsParts) {
  const std::string source = Pattern(1500000);
  WriteFile(dir / "s.bin", source);
  Retype(IDC_SOURCE, dir / "s.bin");
  PickFolderFromHistory();
  // A unit picked shows the file's length in it; a floppy count is whole.
  PickUnit(UNIT_FLOPPY);
  EXPECT_EQ(Text(IDC_SIZE), "2.");
  PickUnit(UNIT_KILOBYTE);
  EXPECT_EQ(Text(IDC_SIZE), "1464.844");
  struct Case {
    int unit;
    std::string figure;
    size_t part, count;
  } cases[] = {
      {UNIT_KILOBYTE, "600", 614400, 3},
      {UNIT_MEGABYTE, "0,5", 524288, 3},  // a decimal comma
      {UNIT_FLOPPY, "", 1457152, 2},
      {UNIT_PARTS, "3", 500000, 3},
      // A unit written with the figure wins over the one picked.
      {UNIT_BYTE, "1m", 1048576, 2},
      {UNIT_MEGABYTE, "600K", 614400, 3},
      {UNIT_KILOBYTE, "3p", 500000, 3},
      {UNIT_PARTS, "1f", 1457152, 2},
  };
  // The field does not scroll sideways: typing stops at its width, and what it shows is
  // what is read.
  PickUnit(UNIT_BYTE);
  Retype(IDC_SIZE, "1048576000");
  const std::string shown = Text(IDC_SIZE);
  EXPECT_LT(shown.size(), 10u);
  EXPECT_EQ(shown, std::string("1048576000").substr(0, shown.size()));
  EXPECT_EQ(dlg.m_panel.ComputePartSize(), std::optional<uint64_t>(std::stoull(shown)));
  int done = 0;
  for (const Case& c : cases) {
    for (const std::string& name : test::List(dir / "out")) ::DeleteFileW(Wide(dir / ("out\\" + name)).c_str());
    PickUnit(c.unit);
    if (c.unit != UNIT_FLOPPY) Retype(IDC_SIZE, c.figure);
    Click(IDC_START);
    ASSERT_TRUE(WaitDone(++done)) << c.figure << ": did not complete; status: " << Status();
    EXPECT_EQ(Status(), "Operation complete") << c.figure;
    std::vector<std::string> names = test::ListWithoutRecovery(dir / "out");
    ASSERT_EQ(names.size(), c.count + 1) << c.figure;  // the fragments and the list
    for (size_t i = 0; i < c.count; ++i) {
      std::string name = "s.bin.@";
      name += "0123456789abcdef"[i];
      const std::string part = ReadFile(dir / ("out\\" + name));
      EXPECT_TRUE(part == source.substr(i * c.part, c.part)) << c.figure << " " << name << ": " << part.size();
    }
  }
  // Anything else after the number, or less than a byte: refused, nothing written.
  for (const std::string& name : test::List(dir / "out")) ::DeleteFileW(Wide(dir / ("out\\" + name)).c_str());
  for (const char* figure : {"10xy", "0.5", "1mm"}) {
    PickUnit(UNIT_BYTE);
    Retype(IDC_SIZE, figure);
    Click(IDC_START);
    EXPECT_EQ(Status(), "Incorrect value") << figure;
    EXPECT_TRUE(test::List(dir / "out").empty()) << figure;
  }
}

TEST_F(MainDialog, ADroppedFileBecomesTheSource) {
  const std::string file = dir / "перетащен.bin";
  WriteFile(file, Pattern(100));
  ::SendMessageW(W(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(file)), 0);
  EXPECT_EQ(Text(IDC_SOURCE), file);
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
  EXPECT_EQ(Status(), "Source file ready");
}

// Closes the About box once it is up, as the user would with Escape, noting what it shows.
struct AboutSeen {
  bool shown = false;
  std::wstring caption, web, mail;
} g_about;

void CALLBACK CloseAbout(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND about = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM found) CALLBACK -> BOOL {
        if (TextOf(w) != L"О программе Varo 2.1") return TRUE;
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&about));
  // The modal loop shows the box once its queue is empty: until then, wait.
  if (!about || !::IsWindowVisible(about)) return;
  ::KillTimer(nullptr, timer);
  g_about.shown = true;
  g_about.caption = TextOf(about);
  g_about.web = TextOf(::GetDlgItem(about, IDC_WEB));
  g_about.mail = TextOf(::GetDlgItem(about, IDC_MAIL));
  // To the focused control; while another program is in front, to the button.
  HWND focus = ::GetFocus();
  if (!focus || !::IsChild(about, focus)) focus = ::GetDlgItem(about, platform::IDOK);
  ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
}

TEST_F(MainDialog, TheWindowMenusAboutItemOpensTheAboutBox) {
  HMENU menu = ::GetSystemMenu(W(), FALSE);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_EQ(::GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
  EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);

  // Any command 16 to 31 opens it.
  for (WPARAM command : {WPARAM{IDM_ABOUTBOX}, WPARAM{IDM_ABOUTBOX + 15}}) {
    SCOPED_TRACE(command);
    g_about = {};
    ::SetTimer(nullptr, 0, 20, CloseAbout);
    ModalWithDeadline([&] {
      ::SendMessageW(W(), WM_SYSCOMMAND, command, 0);
      return 0;
    });
    EXPECT_TRUE(g_about.shown);
    EXPECT_EQ(g_about.web, platform::Widen(text::kWebAddress));
    EXPECT_EQ(g_about.mail, platform::Widen(text::kMailAddress));
  }
  EXPECT_FALSE(dlg.IsEnded());
}

// Every text of a dialog, drawn with the font its control really uses, inside its control,
// and every control inside the client area: nothing is cut off.
void ExpectTextsFit(HWND dialog) {
  RECT client{};
  ::GetClientRect(dialog, &client);
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const std::wstring kind = ClassOf(c), shown = TextOf(c);
    SCOPED_TRACE(platform::Narrow(kind + L" \"" + shown + L"\""));
    RECT at{};
    ::GetWindowRect(c, &at);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
    EXPECT_TRUE(at.left >= 0 && at.top >= 0 && at.right <= client.right && at.bottom <= client.bottom)
        << "control at " << at.left << "," << at.top << "-" << at.right << "," << at.bottom << " outside the client area "
        << client.right << "x" << client.bottom;
    const LONG s = StyleOf(c);
    const bool label = kind == L"Static" && ((s & SS_TYPEMASK) == SS_LEFT || (s & SS_TYPEMASK) == SS_LEFTNOWORDWRAP);
    if (shown.empty() || !(label || kind == L"Button" || kind == L"Edit")) continue;
    RECT inside{};
    ::GetClientRect(c, &inside);
    // What the control leaves for its text: a button its frame, an edit field its margins.
    const int room = inside.right - (kind == L"Button" ? 6 : kind == L"Edit" ? 4 : 0);
    HDC dc = ::GetDC(c);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    RECT need{0, 0, room, 0};
    UINT format = DT_CALCRECT | DT_EXPANDTABS;
    if (label && (s & SS_TYPEMASK) == SS_LEFT) format |= DT_WORDBREAK;
    if (label && (s & SS_NOPREFIX)) format |= DT_NOPREFIX;
    if (!label) format |= DT_SINGLELINE | DT_NOPREFIX;
    ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &need, format);
    ::SelectObject(dc, old);
    ::ReleaseDC(c, dc);
    const int lines = 1 + static_cast<int>(std::count(shown.begin(), shown.end(), L'\n'));
    EXPECT_LE(need.right, room) << "too wide in " << platform::Narrow(face) << " " << metrics.tmHeight << " px";
    EXPECT_LE(need.bottom, inside.bottom) << "too high in " << platform::Narrow(face) << " " << metrics.tmHeight
                                          << " px";
    // Each line on a line of its own, none wrapped.
    if (label) {
      EXPECT_EQ(need.bottom, lines * metrics.tmHeight) << platform::Narrow(face);
    }
  }
}

TEST(AboutBox, EveryLineIsWholeInsideItsControlAndTheClientArea) {
  RegisterResources();
  CAboutDlg about;
  about.Create();
  ASSERT_NE(about.Window(), nullptr);
  Pump(about.Window());
  EXPECT_EQ(TextOf(::GetDlgItem(about.Window(), IDC_WEB)), platform::Widen(text::kWebAddress));
  ExpectTextsFit(about.Window());
  about.Destroy();
}

TEST_F(MainDialog, EveryTextIsWholeInsideItsControl) { ExpectTextsFit(W()); }

// Plays the user on the window menu that a right click opened: notes its items, takes the
// last one (About) with the keys, then closes the About box as above.
struct RightClickSeen {
  std::vector<std::wstring> items;
  std::vector<UINT> ids;
  bool about = false;
} g_rightClick;

void CALLBACK PlayWindowMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!g_rightClick.items.empty()) {
    CloseAbout(nullptr, 0, timer, 0);
    g_rightClick.about = g_about.shown;
    return;
  }
  HWND popup = VisibleThreadWindow([](HWND w) { return ClassOf(w) == L"#32768"; });
  if (!popup) return;
  constexpr UINT kGetMenu = 0x01E1;  // the menu a popup window shows
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(popup, kGetMenu, 0, 0));
  for (int i = 0; menu && i < ::GetMenuItemCount(menu); ++i) {
    wchar_t label[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), label, 128, MF_BYPOSITION);
    g_rightClick.items.push_back(label);
    g_rightClick.ids.push_back(::GetMenuItemID(menu, i));
  }
  if (g_rightClick.items.empty()) g_rightClick.items.push_back(L"(no items)");
  // Up from no selection is the last item; Enter takes it.
  ::PostMessageW(popup, WM_KEYDOWN, VK_UP, 1);
  ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 1);
}

TEST_F(MainDialog, ARightClickOnTheBackgroundOpensTheWindowMenuWithTheAboutItem) {
  // Beside the folder's label, where no control is.
  RECT spot{120, 52, 0, 0};
  ::MapDialogRect(W(), &spot);
  ASSERT_EQ(::ChildWindowFromPointEx(W(), POINT{spot.left, spot.top}, CWP_SKIPINVISIBLE), W());
  g_rightClick = {};
  g_about = {};
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, PlayWindowMenu);
  ModalWithDeadline([&] {
    ::PostMessageW(W(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(spot.left, spot.top));
    ::PostMessageW(W(), WM_RBUTTONUP, 0, MAKELPARAM(spot.left, spot.top));
    PumpUntil([] { return g_rightClick.about; }, W());
    return 0;
  });
  ::KillTimer(nullptr, timer);
  ASSERT_GE(g_rightClick.items.size(), 2u) << "no window menu opened";
  EXPECT_EQ(g_rightClick.items.back(), platform::Widen(text::kAboutItem));
  EXPECT_EQ(g_rightClick.ids.back(), IDM_ABOUTBOX);
  EXPECT_TRUE(g_rightClick.about) << "the About item did not open the About box";
  EXPECT_FALSE(dlg.IsEnded());
}

// Plays the user in the system's file dialog once it is up: each step acts on the dialog
// and says whether it is done; the next runs at the next tick.
struct ChooserScript {
  std::wstring title;
  std::vector<std::function<bool(HWND)>> steps;
  size_t next = 0;
} g_script;

void CALLBACK PlayChooser(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM out) CALLBACK -> BOOL {
        if (TextOf(w) != g_script.title || !::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (!found) return;
  if (g_script.next < g_script.steps.size() && g_script.steps[g_script.next](found)) ++g_script.next;
  if (g_script.next == g_script.steps.size()) ::KillTimer(nullptr, timer);
}

HWND NameField(HWND chooser) {
  HWND field = ::GetDlgItem(chooser, 0x480);
  return field ? field : ::GetDlgItem(chooser, 0x47C);
}

void ClickOk(HWND chooser) {
  ::PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(platform::IDOK, platform::BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(chooser, platform::IDOK)));
}

class FolderChooser : public MainDialog {
 protected:
  void SetUp() override {
    MainDialog::SetUp();
    wchar_t previous[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, previous);
    m_previous = previous;
    ASSERT_TRUE(::SetCurrentDirectoryW(Wide(dir / "out").c_str()));
    WriteFile(dir / "a.bin", Pattern(10));
    Retype(IDC_SOURCE, dir / "a.bin");
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(m_previous.c_str());
    MainDialog::TearDown();
  }
  // Presses the folder's "..." button and plays the steps in the chooser.
  void Browse(std::vector<std::function<bool(HWND)>> steps) {
    g_script = ChooserScript{platform::Widen(text::kFolderTitle), std::move(steps), 0};
    ::SetTimer(nullptr, 0, 20, PlayChooser);
    ModalWithDeadline([&] {
      Click(IDC_BROWSE_FOLDER);
      return 0;
    });
    EXPECT_EQ(g_script.next, g_script.steps.size()) << "the chooser closed before the user was done";
  }
  std::wstring m_previous;
};

// The folder the system's dialog shows now.
std::wstring FolderShown(HWND chooser) {
  wchar_t folder[MAX_PATH * 2] = {};
  ::SendMessageW(chooser, CDM_GETFOLDERPATH, MAX_PATH * 2, reinterpret_cast<LPARAM>(folder));
  return folder;
}

TEST_F(FolderChooser, ConfirmingAtOnceYieldsTheFolderItOpenedIn) {
  // It opens at the folder in the field (the source's), not at the current one (out).
  ASSERT_EQ(Text(IDC_FOLDER), dir.Path());
  std::wstring opened, shown;
  Browse({[&](HWND chooser) {
    opened = FolderShown(chooser);
    shown = TextOf(NameField(chooser));
    ClickOk(chooser);
    return true;
  }});
  ASSERT_EQ(opened, Wide(dir.Path()));
  EXPECT_EQ(shown, opened + L"\\...");
  EXPECT_EQ(Text(IDC_FOLDER), platform::Narrow(opened));
  EXPECT_EQ(MaskOf(dlg), MASK_SPILL_READY & 0x7F);
}

TEST_F(FolderChooser, ADrivesRootYieldsTheDriveWithoutABackslashAndTypedNamesAreNotUsed) {
  const std::wstring parent = Wide(dir.Path()), out = Wide(dir / "out");
  std::wstring inParent, inOut, atRoot;
  // The user types a folder and confirms, which moves the dialog there; the name field
  // shows the folder again each time.
  auto moveTo = [](const std::wstring& folder, std::wstring& seen) {
    return [&seen, folder](HWND chooser) {
      if (seen.empty()) {
        seen = L"?";
        ::SetWindowTextW(NameField(chooser), folder.c_str());
        ClickOk(chooser);
        return false;
      }
      std::wstring want = folder;
      if (want.back() == L'\\') want.pop_back();
      if (TextOf(NameField(chooser)) != want + L"\\...") return false;
      seen = TextOf(NameField(chooser));
      return true;
    };
  };
  // It opens at the folder in the field: the drive's root, so that each move changes the
  // folder.
  Retype(IDC_FOLDER, "C:\\");
  Browse({moveTo(parent, inParent), moveTo(out, inOut), moveTo(L"C:\\", atRoot), [&](HWND chooser) {
            ::SetWindowTextW(NameField(chooser), L"typed.txt");  // not used
            ClickOk(chooser);
            return true;
          }});
  EXPECT_EQ(inParent, parent + L"\\...");
  EXPECT_EQ(inOut, out + L"\\...");
  EXPECT_EQ(atRoot, L"C:\\...");
  EXPECT_EQ(Text(IDC_FOLDER), "C:");
}

TEST_F(FolderChooser, CancellingLeavesTheFieldAsItWas) {
  // Typed (the field stops at its width: a short name, in the current folder), not there.
  Retype(IDC_FOLDER, "gone\\deeper");
  const std::string before = Text(IDC_FOLDER);
  std::wstring opened;
  Browse({[&](HWND chooser) {
    opened = FolderShown(chooser);
    ::PostMessageW(chooser, WM_COMMAND, platform::IDCANCEL, 0);
    return true;
  }});
  // Opened at the nearest folder that is there (the current one); cancelled, the field
  // keeps what was typed.
  EXPECT_EQ(opened, Wide(dir / "out"));
  EXPECT_EQ(before, "gone\\deeper");
  EXPECT_EQ(Text(IDC_FOLDER), before);
}

}  // namespace
}  // namespace varo::test
