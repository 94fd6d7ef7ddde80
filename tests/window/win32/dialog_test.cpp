// The dialogs of the program as real Win32 dialogs, built from the same template tables
// as on Linux, driven headless as a user would: keys, typing, the window menu, drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "window/win32/native.h"
#include "window/message_box.h"
#include "window/resources.h"
#include "window/shell.h"
#include "tests/window/win32/win32_window_test_util.h"
#include "ui/resource.h"
#include "ui/resources.h"
#include "ui/texts.h"

namespace varo {
namespace {

using platform::ControlKind;
namespace style = platform::style;
using test::ClassOf;
using test::PressKey;
using test::Pump;
using test::PumpUntil;
using test::StyleOf;
using test::TextOf;

class Recorder : public platform::Dialog {
 public:
  using Dialog::Dialog;
  std::vector<std::pair<int, int>> commands;
  std::vector<int> timers;
  std::vector<unsigned> sysCommands;
  std::vector<std::vector<std::string>> drops;
  std::function<bool(unsigned)> sysHandler;  // true when it handled the command

  void OnSysCommand(unsigned id) override {
    sysCommands.push_back(id);
    if (!(sysHandler && sysHandler(id))) Dialog::OnSysCommand(id);
  }
  using Dialog::OnCommand;

 protected:
  bool OnCommand(int id, int notification) override {
    commands.emplace_back(id, notification);
    return Dialog::OnCommand(id, notification);
  }
  void OnTimer(int id) override { timers.push_back(id); }
  void OnDropFiles(const std::vector<std::string>& paths) override { drops.push_back(paths); }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterResources();
    dlg = std::make_unique<Recorder>(SplitterTemplate());
    dlg->Create();
    ASSERT_NE(dlg->Window(), nullptr) << "the dialog was not created, error " << ::GetLastError();
    Pump(dlg->Window());
    dlg->commands.clear();
  }
  void TearDown() override {
    if (dlg) dlg->Destroy();
    Pump();
  }
  HWND W() const { return dlg->Window(); }
  HWND Item(int id) const { return dlg->Item(id); }

  std::unique_ptr<Recorder> dlg;
};

RECT DialogRect(HWND dialog, int x, int y, int cx, int cy) {
  RECT r{x, y, x + cx, y + cy};
  ::MapDialogRect(dialog, &r);
  return r;
}

RECT ClientRectOf(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::wstring ClassFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return L"Button";
    case ControlKind::Edit: return L"Edit";
    case ControlKind::DropDownCombo:
    case ControlKind::DropListCombo: return L"ComboBox";
    case ControlKind::Label:
    case ControlKind::Divider:
    case ControlKind::Icon: return L"Static";
    case ControlKind::Progress: return L"msctls_progress32";
  }
  return {};
}

// Every control of both templates, in template order, as the window system made it.
TEST(DialogTemplates, EveryControlIsAtItsPlaceWithItsKindTextAndStyles) {
  RegisterResources();
  const std::pair<const char*, const platform::DialogTemplate*> templates[] = {
      {"main", &SplitterTemplate()},
      {"about", &AboutTemplate()},
  };
  for (const auto& [name, tmpl] : templates) {
    SCOPED_TRACE(name);
    Recorder d(*tmpl);
    d.Create();
    HWND w = d.Window();
    ASSERT_NE(w, nullptr);

    EXPECT_EQ(TextOf(w), platform::Widen(tmpl->caption));
    const LONG frame = StyleOf(w);
    EXPECT_TRUE(frame & WS_CAPTION);
    EXPECT_TRUE(frame & WS_SYSMENU);
    EXPECT_EQ((frame & WS_MINIMIZEBOX) != 0, tmpl->minimizeBox);
    EXPECT_FALSE(frame & WS_MAXIMIZEBOX);
    EXPECT_FALSE(frame & WS_THICKFRAME);
    EXPECT_EQ((::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, tmpl->minimizeBox);
    RECT client{};
    ::GetClientRect(w, &client);
    const RECT size = DialogRect(w, 0, 0, tmpl->cx, tmpl->cy);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    LOGFONTW font{};
    ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font));
    EXPECT_EQ(std::wstring(font.lfFaceName), platform::Widen(tmpl->fontFace));
    {
      // The Russian texts have their letters in the font, whatever the system's code page.
      HDC dc = ::GetDC(w);
      HWND last = ::GetWindow(::GetWindow(w, GW_CHILD), GW_HWNDLAST);
      HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(last, WM_GETFONT, 0, 0)));
      const std::wstring caption = platform::Widen(text::kAboutCaption);
      std::vector<WORD> glyphs(caption.size());
      ::GetGlyphIndicesW(dc, caption.c_str(), static_cast<int>(caption.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS);
      EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}), 0) << "Cyrillic letters missing";
      ::SelectObject(dc, old);
      ::ReleaseDC(w, dc);
    }

    HWND child = ::GetWindow(w, GW_CHILD);
    for (const platform::ControlTemplate& c : tmpl->controls) {
      SCOPED_TRACE(c.id == platform::IDC_STATIC ? c.text : std::to_string(c.id));
      ASSERT_NE(child, nullptr) << "fewer windows than controls";
      EXPECT_EQ(::GetDlgCtrlID(child), c.id);
      EXPECT_EQ(ClassOf(child), ClassFor(c.kind));
      // Place and size each in dialog units, as the dialog manager converts them.
      const RECT at = DialogRect(w, c.x, c.y, 0, 0);
      const RECT extent = DialogRect(w, 0, 0, c.cx, c.cy);
      const RECT got = ClientRectOf(child);
      EXPECT_EQ(got.left, at.left);
      EXPECT_EQ(got.top, at.top);
      // An icon takes the size of its image; a combo box's height includes its list.
      if (c.kind != ControlKind::Icon) {
        EXPECT_EQ(got.right - got.left, extent.right);
      }
      if (c.kind != ControlKind::Icon && c.kind != ControlKind::DropDownCombo && c.kind != ControlKind::DropListCombo) {
        EXPECT_EQ(got.bottom - got.top, extent.bottom);
      }

      const LONG s = StyleOf(child);
      EXPECT_TRUE(s & WS_VISIBLE);
      EXPECT_EQ((s & WS_DISABLED) != 0, (c.styles & style::Disabled) != 0);
      EXPECT_EQ((s & WS_TABSTOP) != 0, (c.styles & style::TabStop) != 0);
      EXPECT_EQ((s & WS_GROUP) != 0, (c.styles & style::Group) != 0);
      switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::Label:
          EXPECT_EQ(TextOf(child), platform::Widen(c.text));
          if (c.kind == ControlKind::Label) {
            // A text too long for the line wraps (the layer shortens what two lines cannot
            // hold), with '&' as it is and the mouse seen for the tooltip.
            const bool fitted = (c.styles & style::PathEllipsis) != 0;
            EXPECT_EQ(s & SS_TYPEMASK, SS_LEFT);
            EXPECT_EQ(s & SS_PATHELLIPSIS, 0);
            EXPECT_EQ((s & SS_NOTIFY) != 0, fitted);
            EXPECT_EQ((s & SS_NOPREFIX) != 0, (c.styles & style::NoPrefix) != 0 || fitted);
          }
          break;
        case ControlKind::Edit: {
          EXPECT_EQ(TextOf(child), platform::Widen(c.text));
          EXPECT_EQ((s & ES_READONLY) != 0, (c.styles & style::ReadOnly) != 0);
          EXPECT_EQ((s & ES_AUTOHSCROLL) != 0, (c.styles & style::AutoScroll) != 0);
          const bool border = (s & WS_BORDER) || (::GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
          EXPECT_EQ(border, !(c.styles & style::NoBorder));
          break;
        }
        case ControlKind::DropDownCombo:
          EXPECT_EQ(s & 3, CBS_DROPDOWN);
          EXPECT_FALSE(s & CBS_SORT);
          EXPECT_FALSE(s & CBS_AUTOHSCROLL);
          break;
        case ControlKind::DropListCombo:
          EXPECT_EQ(s & 3, CBS_DROPDOWNLIST);
          EXPECT_FALSE(s & CBS_SORT);
          EXPECT_TRUE(s & CBS_NOINTEGRALHEIGHT);
          break;
        case ControlKind::Divider: EXPECT_EQ(s & SS_TYPEMASK, SS_BLACKFRAME); break;
        case ControlKind::Icon:
          EXPECT_EQ(s & SS_TYPEMASK, SS_ICON);
          EXPECT_NE(::SendMessageW(child, STM_GETICON, 0, 0), 0) << "no icon shown";
          break;
        case ControlKind::Progress: break;
      }
      child = ::GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more windows than controls";
    d.Destroy();
  }
}

TEST_F(DialogTest, AtStartOnlyTheSourceCanBeUsedAndTheActionButtonIsTheDefault) {
  for (int id : {IDC_SOURCE, IDC_BROWSE_SOURCE}) EXPECT_TRUE(::IsWindowEnabled(Item(id))) << id;
  for (int id : {IDC_BROWSE_FOLDER, IDC_FOLDER, IDC_UNIT, IDC_START}) EXPECT_FALSE(::IsWindowEnabled(Item(id))) << id;
  EXPECT_TRUE(StyleOf(Item(IDC_SIZE)) & ES_READONLY);
  EXPECT_EQ(TextOf(Item(IDC_START)), L"Разрезать");
  EXPECT_EQ(TextOf(Item(IDC_STATUS)), L"");
  const LRESULT def = ::SendMessageW(W(), DM_GETDEFID, 0, 0);
  EXPECT_EQ(HIWORD(def), DC_HASDEFID);
  EXPECT_EQ(LOWORD(def), IDC_START);
}

TEST_F(DialogTest, MaskSwitchesReachTheRealControls) {
  // The layer's switches are what the masks use: enabled state and read-only edits.
  for (int id : {IDC_BROWSE_FOLDER, IDC_FOLDER, IDC_UNIT, IDC_START}) {
    dlg->EnableItem(id, true);
    EXPECT_TRUE(::IsWindowEnabled(Item(id))) << id;
    EXPECT_TRUE(dlg->IsItemEnabled(id));
  }
  dlg->SetItemReadOnly(IDC_SIZE, false);
  EXPECT_FALSE(StyleOf(Item(IDC_SIZE)) & ES_READONLY);
  EXPECT_FALSE(dlg->IsItemReadOnly(IDC_SIZE));
  dlg->EnableItem(IDC_SOURCE, false);
  dlg->SetItemReadOnly(IDC_SIZE, true);
  EXPECT_FALSE(::IsWindowEnabled(Item(IDC_SOURCE)));
  EXPECT_TRUE(dlg->IsItemReadOnly(IDC_SIZE));
  // Unknown identifiers are ignored.
  dlg->EnableItem(4242, true);
  EXPECT_FALSE(dlg->IsItemEnabled(4242));
}

TEST_F(DialogTest, EditNotifiesProgramSetsAndUserTyping) {
  using Commands = std::vector<std::pair<int, int>>;
  dlg->SetItemText(IDC_SOURCE, "C:\\a.bin");
  dlg->SetItemText(IDC_SOURCE, "C:\\a.bin");
  EXPECT_EQ(dlg->commands, (Commands{{IDC_SOURCE, platform::EN_CHANGE}, {IDC_SOURCE, platform::EN_CHANGE}}));
  dlg->commands.clear();
  ::SendMessageW(Item(IDC_SOURCE), EM_SETSEL, 8, 8);
  test::Type(Item(IDC_SOURCE), L"ф");
  EXPECT_EQ(dlg->commands, (Commands{{IDC_SOURCE, platform::EN_CHANGE}}));
  EXPECT_EQ(dlg->GetItemText(IDC_SOURCE), "C:\\a.binф");
  // Focus on an edit field is told too.
  dlg->commands.clear();
  dlg->SetItemFocus(IDC_SIZE);
  Pump(W());
  EXPECT_EQ(dlg->commands, (Commands{{IDC_SIZE, platform::EN_SETFOCUS}}));
}

// A character outside the basic plane crosses the seam as one surrogate pair each way, and
// a text shortened for the status line never splits one.
TEST_F(DialogTest, CharactersOutsideTheBasicPlaneStayWholeAtTheSeam) {
  dlg->SetItemText(IDC_SOURCE, "C:\\\xF0\x9F\x8E\xAC.bin");
  EXPECT_EQ(TextOf(Item(IDC_SOURCE)), L"C:\\\xD83C\xDFAC.bin");
  ::SendMessageW(Item(IDC_SOURCE), EM_SETSEL, 3, 3);
  test::Type(Item(IDC_SOURCE), L"\xD83D\xDE00");  // typed: the two halves, one after the other
  EXPECT_EQ(dlg->GetItemText(IDC_SOURCE), "C:\\\xF0\x9F\x98\x80\xF0\x9F\x8E\xAC.bin");

  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xF0\x9F\x8E\xAC";
  const std::string text = "Operation failed: " + name + ".bin.@2 is missing";
  dlg->SetItemText(IDC_STATUS, text);
  const std::wstring shown = TextOf(Item(IDC_STATUS));
  EXPECT_NE(shown, platform::Widen(text));
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool high = shown[i] >= 0xD800 && shown[i] < 0xDC00, low = shown[i] >= 0xDC00 && shown[i] < 0xE000;
    ASSERT_FALSE(low) << "a low half alone at " << i;
    if (high) {
      ASSERT_TRUE(i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] < 0xE000) << i;
      ++i;
    }
  }
  EXPECT_NE(shown.find(L".bin.@2 is missing"), std::wstring::npos);
  EXPECT_EQ(dlg->ItemToolTip(IDC_STATUS), text);
}

TEST_F(DialogTest, ComboNotifiesOnlyTheUsersTypingAndPicks) {
  using Commands = std::vector<std::pair<int, int>>;
  dlg->EnableItem(IDC_FOLDER, true);
  dlg->EnableItem(IDC_UNIT, true);
  for (const char* folder : {"C:\\Первая", "D:\\"}) dlg->ComboAdd(IDC_FOLDER, folder);
  for (const char* unit : {"bytes", "KB", "MB"}) dlg->ComboAdd(IDC_UNIT, unit);
  dlg->ComboSetCurSel(IDC_UNIT, 1);
  dlg->ComboSetCurSel(IDC_FOLDER, 0);
  dlg->SetItemText(IDC_FOLDER, "E:\\x");
  EXPECT_EQ(dlg->commands, Commands{});
  EXPECT_EQ(dlg->GetItemText(IDC_FOLDER), "E:\\x");
  EXPECT_EQ(dlg->GetItemText(IDC_UNIT), "KB");
  EXPECT_EQ(dlg->ComboCount(IDC_FOLDER), 2);
  EXPECT_EQ(dlg->ComboFindExact(IDC_FOLDER, "c:\\первая"), 0);

  HWND field = ::GetWindow(Item(IDC_FOLDER), GW_CHILD);  // the combo box's edit field
  ASSERT_EQ(ClassOf(field), L"Edit");
  ::SendMessageW(field, EM_SETSEL, 4, 4);
  test::Type(field, L"y");
  EXPECT_EQ(dlg->commands, (Commands{{IDC_FOLDER, platform::CBN_EDITCHANGE}}));
  EXPECT_EQ(dlg->GetItemText(IDC_FOLDER), "E:\\xy");

  dlg->commands.clear();
  ::SendMessageW(Item(IDC_UNIT), WM_KEYDOWN, VK_DOWN, 1);  // the user picks the next unit
  EXPECT_EQ(dlg->commands, (Commands{{IDC_UNIT, platform::CBN_SELCHANGE}}));
  EXPECT_EQ(dlg->ComboGetCurSel(IDC_UNIT), 2);
  EXPECT_EQ(dlg->GetItemText(IDC_UNIT), "MB");
}

TEST_F(DialogTest, BytesThatAreNotUtf8AreReadBackUntilTheUserEdits) {
  const std::string bytes = "C:\\\xff\xfe.bin";
  dlg->SetItemText(IDC_SOURCE, bytes);
  EXPECT_EQ(dlg->GetItemText(IDC_SOURCE), bytes);
  ::SendMessageW(Item(IDC_SOURCE), EM_SETSEL, 0, -1);
  test::Type(Item(IDC_SOURCE), L"D");
  EXPECT_EQ(dlg->GetItemText(IDC_SOURCE), "D");
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonOnlyWhileEnabledAndEscapeCancels) {
  using Commands = std::vector<std::pair<int, int>>;
  dlg->SetItemFocus(IDC_SOURCE);
  Pump(W());
  dlg->commands.clear();
  PressKey(W(), VK_RETURN);
  EXPECT_EQ(dlg->commands, Commands{}) << "the action button is disabled";
  dlg->EnableItem(IDC_START, true);
  PressKey(W(), VK_RETURN);
  EXPECT_EQ(dlg->commands, (Commands{{IDC_START, platform::BN_CLICKED}}));
  // With the focus on another push button, Enter presses that one.
  dlg->SetItemFocus(IDC_BROWSE_SOURCE);
  Pump(W());
  dlg->commands.clear();
  PressKey(W(), VK_RETURN);
  EXPECT_EQ(dlg->commands, (Commands{{IDC_BROWSE_SOURCE, platform::BN_CLICKED}}));
  EXPECT_FALSE(dlg->IsEnded());
  PressKey(W(), VK_ESCAPE);
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_EQ(dlg->Result(), platform::IDCANCEL);
}

TEST_F(DialogTest, TimersRepeatUntilKilled) {
  dlg->SetTimer(7, 10);
  ASSERT_TRUE(PumpUntil([&] { return dlg->timers.size() >= 3; }, W())) << "the timer did not repeat";
  dlg->KillTimer(7);
  const size_t seen = dlg->timers.size();
  PumpUntil([] { return false; }, W(), std::chrono::milliseconds(100));
  EXPECT_EQ(dlg->timers.size(), seen);
  EXPECT_EQ(dlg->timers.front(), 7);
}

// The About box as the main dialog opens it from its window menu: a modal dialog of its
// own, which Escape closes.
class AboutProbe : public platform::Dialog {
 public:
  AboutProbe() : Dialog(AboutTemplate()) {}
  HWND owner = nullptr;
  bool okIsDefault = false;
  std::wstring web;
  bool webReadOnly = false;

 protected:
  bool OnInitDialog() override {
    SetItemText(IDC_WEB, text::kWebAddress);
    SetTimer(1, 10);
    return true;
  }
  void OnTimer(int) override {
    KillTimer(1);
    owner = ::GetWindow(Window(), GW_OWNER);
    const LRESULT def = ::SendMessageW(Window(), DM_GETDEFID, 0, 0);
    okIsDefault = HIWORD(def) == DC_HASDEFID && LOWORD(def) == platform::IDOK;
    web = TextOf(Item(IDC_WEB));
    test::Type(Item(IDC_WEB), L"zz");  // refused: read-only
    webReadOnly = TextOf(Item(IDC_WEB)) == web;
    // To the focused control; while another program is in front, to the button.
    HWND focus = ::GetFocus();
    if (!focus || !::IsChild(Window(), focus)) focus = Item(platform::IDOK);
    ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
  }
};

TEST_F(DialogTest, WindowMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
  platform::Application app;
  app.m_pMainWnd = dlg.get();
  dlg->GetSystemMenu().AppendSeparator();
  dlg->GetSystemMenu().AppendItem(IDM_ABOUTBOX, platform::LoadString(IDS_ABOUTBOX));
  HMENU menu = ::GetSystemMenu(W(), FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(::GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
  wchar_t label[64] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(count - 1), label, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(label), L"&О программе Varo 2.1...");
  const auto& items = dlg->GetSystemMenu().Items();
  ASSERT_GE(items.size(), 2u);
  EXPECT_TRUE(items[items.size() - 2].separator);
  EXPECT_EQ(items.back().text, text::kAboutItem);

  int aboutResult = 0;
  AboutProbe probe;
  dlg->sysHandler = [&](unsigned id) {
    if ((id & 0xFFF0u) != IDM_ABOUTBOX) return false;
    aboutResult = test::ModalWithDeadline([&] { return probe.DoModal(); });
    return true;
  };
  ::SendMessageW(W(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  EXPECT_EQ(aboutResult, platform::IDCANCEL);
  EXPECT_EQ(probe.owner, W());
  EXPECT_TRUE(probe.okIsDefault);
  EXPECT_EQ(probe.web, platform::Widen(text::kWebAddress));
  EXPECT_TRUE(probe.webReadOnly);

  // The system's own commands take their default course.
  ::SendMessageW(W(), WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
  EXPECT_TRUE(dlg->IsIconic());
  EXPECT_EQ(dlg->sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX, platform::SC_MINIMIZE}));
  ::SendMessageW(W(), WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  Pump(W());
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_EQ(dlg->Result(), platform::IDCANCEL);
}

// A drop as the shell hands it over: a DROPFILES block of wide names.
HDROP MakeDrop(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) list += name + L'\0';
  list += L'\0';
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(DialogTest, DroppedFilesReachTheDialogAsUtf8) {
  EXPECT_TRUE(::GetWindowLongW(W(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ::SendMessageW(W(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({L"Z:\\tmp\\фильм 1.mkv", L"Z:\\b.@0"})), 0);
  ASSERT_EQ(dlg->drops.size(), 1u);
  EXPECT_EQ(dlg->drops[0], (std::vector<std::string>{"Z:\\tmp\\фильм 1.mkv", "Z:\\b.@0"}));
}

TEST(DialogClose, TheCloseBoxAsksTheDialogAndEscapeCancels) {
  struct Closing : platform::Dialog {
    Closing() : Dialog(SplitterTemplate()) {}
    int closes = 0, cancels = 0;
    bool refuse = true;
    void OnClose() override {
      ++closes;
      if (!refuse) OnCancel();
    }
    void OnCancel() override {
      ++cancels;
      Dialog::OnCancel();
    }
  } d;
  d.Create();
  ASSERT_NE(d.Window(), nullptr);
  // The window menu's close and Alt+F4 come as a close; the dialog may refuse it.
  ::SendMessageW(d.Window(), WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  Pump(d.Window());
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(d.cancels, 0);
  EXPECT_FALSE(d.IsEnded());
  d.refuse = false;
  ::SendMessageW(d.Window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(d.IsEnded());
  EXPECT_EQ(d.cancels, 1);
  d.Destroy();
}

TEST_F(DialogTest, CaptionAndProgressTextByProgram) {
  dlg->SetWindowText("Разрезать 42% — Varo");
  EXPECT_EQ(TextOf(W()), L"Разрезать 42% — Varo");
  EXPECT_EQ(dlg->GetWindowText(), "Разрезать 42% — Varo");
  dlg->SetProgressText(IDC_PROGRESS, "1 из 3");
  EXPECT_EQ(dlg->ProgressText(IDC_PROGRESS), "1 из 3");
  dlg->SetProgress(IDC_PROGRESS, 1, 3);
  EXPECT_EQ(dlg->ProgressPermyriad(IDC_PROGRESS), 3333);
  ::UpdateWindow(Item(IDC_PROGRESS));  // paints with the text over the bar
  dlg->SetProgressText(IDC_PROGRESS, "");
  EXPECT_EQ(dlg->ProgressText(IDC_PROGRESS), "");
}

TEST_F(DialogTest, DropsAreRefusedWhileTheDialogSaysSo) {
  struct Refusing : Recorder {
    Refusing() : Recorder(SplitterTemplate()) {}
    bool CanDropFiles() const override { return false; }
  } d;
  d.Create();
  ::SendMessageW(d.Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({L"Z:\\a.bin"})), 0);
  EXPECT_TRUE(d.drops.empty());
  d.Destroy();
}

// The user in the system's message box: what it shows, then a press of No.
struct BoxSeen {
  std::wstring text, yes, no;
  int defaultButton = 0;
  bool ownerDisabled = false;
  HWND owner = nullptr;
} g_box;

void CALLBACK AnswerNo(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM out) CALLBACK -> BOOL {
        if (TextOf(w) != L"Varo — вопрос" || !::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  if (!box) return;
  ::KillTimer(nullptr, timer);
  g_box.yes = TextOf(::GetDlgItem(box, platform::IDYES));
  g_box.no = TextOf(::GetDlgItem(box, platform::IDNO));
  for (int id : {platform::IDYES, platform::IDNO})
    if ((StyleOf(::GetDlgItem(box, id)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) g_box.defaultButton = id;
  g_box.ownerDisabled = g_box.owner && !::IsWindowEnabled(g_box.owner);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(platform::IDNO, platform::BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, platform::IDNO)));
}

TEST_F(DialogTest, AQuestionInTheSystemsBoxWithRussianButtonsAndNoAsDefault) {
  g_box = {};
  g_box.owner = W();
  ::SetTimer(nullptr, 0, 20, AnswerNo);
  const int answer = test::ModalWithDeadline([&] {
    return platform::MessageBox(dlg.get(), "Прервать?", "Varo — вопрос",
                                platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
  });
  EXPECT_EQ(answer, platform::IDNO);
  EXPECT_EQ(g_box.yes, L"Да");
  EXPECT_EQ(g_box.no, L"Нет");
  EXPECT_EQ(g_box.defaultButton, platform::IDNO);
  EXPECT_TRUE(g_box.ownerDisabled) << "the dialog took input while the question was open";
  EXPECT_TRUE(::IsWindowEnabled(W()));

  // Through the seam, the answer plays the user and no box opens.
  std::vector<std::string> asked;
  platform::SetMessageBoxAnswer([&](const platform::MessageBoxRequest& request) {
    asked.push_back(request.text);
    return platform::IDYES;
  });
  EXPECT_EQ(platform::MessageBox(dlg.get(), "Заменить?", "Varo", platform::MB_YESNO), platform::IDYES);
  platform::SetMessageBoxAnswer(nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"Заменить?"});
}

TEST(DocumentOpener, TheSeamTakesTheDocumentAndAMissingFileIsRefusedQuietly) {
  std::vector<std::string> opened;
  platform::SetDocumentOpener([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  EXPECT_TRUE(platform::OpenDocument("help.chm"));
  platform::SetDocumentOpener(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"help.chm"});
  // The system's own opener: no such file, no window of its own.
  EXPECT_FALSE(platform::OpenDocument("Z:\\нет такого\\help.chm"));
}

TEST_F(DialogTest, F1RaisesTheHelpCommandOfTheApplication) {
  struct HelpApp : platform::Application {
    std::vector<int> commands;
    bool OnCommand(int id) override {
      commands.push_back(id);
      return true;
    }
  } app;
  app.m_pMainWnd = dlg.get();
  dlg->SetItemFocus(IDC_SOURCE);
  Pump(W());
  // What the system makes of the help key, on the focused field (real keyboard input
  // would go to whichever program is in front while tests run side by side).
  constexpr UINT kKeyF1 = 0x004D;  // the system's message for the help key
  ::PostMessageW(Item(IDC_SOURCE), kKeyF1, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !app.commands.empty(); }, W(), std::chrono::seconds(2)))
      << "F1 raised no help request";
  EXPECT_EQ(app.commands, std::vector<int>{platform::ID_HELP});
}

TEST_F(DialogTest, IconOfTheWindowAndWhileDragged) {
  const platform::Icon icon = platform::LoadIcon(IDR_MAINFRAME);
  ASSERT_FALSE(icon.IsNull());
  dlg->SetIcon(icon);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_GETICON, ICON_BIG, 0)), platform::Native::Large(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_GETICON, ICON_SMALL, 0)), platform::Native::Small(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_QUERYDRAGICON, 0, 0)), platform::Native::Large(icon));
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(platform::Native::Large(icon), &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
}

// A worker hands work to the dialog's thread while the modal loop runs; once the dialog
// ends, it is refused at once instead of waiting for a loop that is gone.
class WorkerDialog : public platform::Dialog {
 public:
  WorkerDialog() : Dialog(SplitterTemplate()) {}
  ~WorkerDialog() override {
    if (worker.joinable()) worker.join();
  }
  std::thread worker;
  std::vector<std::string> seen;
  std::atomic<bool> lateRefused{false};
  std::atomic<bool> modalReturned{false};

 protected:
  bool OnInitDialog() override {
    worker = std::thread([this] {
      for (const char* status : {"Spill in progress", "Spill suspended", "Operation complete"})
        RunOnDialogThread([this, status] {
          SetItemText(IDC_STATUS, status);
          seen.push_back(GetItemText(IDC_STATUS));
        });
      RunOnDialogThread([this] { EndDialog(platform::IDOK); });
      // Once the window is gone a call is refused at once: no loop is left to run it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!modalReturned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lateRefused = !RunOnDialogThread([] {});
    });
    return true;
  }
};

TEST(DialogModal, WorkersRunOnTheDialogThreadUntilItEnds) {
  WorkerDialog d;
  EXPECT_EQ(test::ModalWithDeadline([&] { return d.DoModal(); }), platform::IDOK);
  d.modalReturned = true;
  d.worker.join();
  EXPECT_EQ(d.seen, (std::vector<std::string>{"Spill in progress", "Spill suspended", "Operation complete"}));
  EXPECT_TRUE(d.lateRefused);
}

TEST(DialogModal, EndDialogDuringInitSkipsTheLoop) {
  struct Quick : platform::Dialog {
    Quick() : Dialog(AboutTemplate()) {}
    bool OnInitDialog() override {
      EndDialog(42);
      return true;
    }
  } d;
  EXPECT_EQ(test::ModalWithDeadline([&] { return d.DoModal(); }), 42);
  EXPECT_EQ(d.Window(), nullptr);
}

TEST(DialogModal, AnExceptionInAHandlerEndsTheDialogAndComesOutOfDoModal) {
  struct Throws : platform::Dialog {
    Throws() : Dialog(AboutTemplate()) {}
    bool OnInitDialog() override {
      SetTimer(1, 1);
      return true;
    }
    void OnTimer(int) override { throw std::runtime_error("handler failed"); }
  } d;
  EXPECT_THROW(test::ModalWithDeadline([&] { return d.DoModal(); }), std::runtime_error);
  EXPECT_EQ(d.Window(), nullptr);
}

}  // namespace
}  // namespace varo
