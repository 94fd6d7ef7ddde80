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
#include "window/task.h"
#include "tests/window/dialog_fixture.h"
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

using test::Recorder;

// Fixture that gives a test its own freshly created main dialog. The record of events is cleared
// after creation, so what a test later finds in it comes from what the test itself did.
class ProgramDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterResources();
    dlg = std::make_unique<Recorder>(SplitterTemplate());
    dlg->Create();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(dlg->Window(), nullptr) << "the dialog was not created, error " << ::GetLastError();
    // Messages posted during creation are run first; otherwise they would arrive after the
    // clearing below and be recorded among the test's own events.
    Pump(dlg->Window());
    dlg->events.clear();
  }
  void TearDown() override {
    // The pointer can be null here: the notice test resets it after destroying the dialog itself.
    if (dlg) dlg->Destroy();
    // Runs what the destruction left in the queue, since the next test shares this thread and its
    // queue. No dialog is passed, as the window is gone.
    Pump();
  }
  HWND W() const { return dlg->Window(); }
  HWND Item(int id) const { return dlg->Item(id); }

  std::unique_ptr<Recorder> dlg;
};

// Converts dialog units to pixels by the font of the given dialog. The right and bottom edges go
// in as coordinates, so a call with x and y of 0 gives a size in right and bottom, and a call with
// cx and cy of 0 gives a position in left and top.
RECT DialogRect(HWND dialog, int x, int y, int cx, int cy) {
  RECT r{x, y, x + cx, y + cy};
  ::MapDialogRect(dialog, &r);
  return r;
}

// The place of a control in its parent's client area, in pixels, so that it can be compared with
// DialogRect. Windows reports the rectangle in screen coordinates; both corners are then mapped
// into the parent.
RECT ClientRectOf(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The window class expected for a kind of control, spelled as GetClassNameW returns it, because
// the comparison is case-sensitive.
std::wstring ClassFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return L"Button";
    case ControlKind::Edit: return L"Edit";
    case ControlKind::DropDownCombo:
    case ControlKind::DropListCombo: return L"ComboBox";
    // Three kinds share one class; the test tells them apart by the type bits of the style:
    // SS_LEFT, SS_BLACKFRAME and SS_ICON.
    case ControlKind::Label:
    case ControlKind::Divider:
    case ControlKind::Icon: return L"Static";
    case ControlKind::Progress: return L"msctls_progress32";
  }
  // Reached by a kind without a case above. The empty name equals no window's class, so the
  // comparison fails instead of passing unnoticed.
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
    // The extended style that puts a window on the taskbar is expected to go with the minimize
    // box, so one template flag decides both.
    EXPECT_EQ((::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, tmpl->minimizeBox);
    RECT client{};
    ::GetClientRect(w, &client);
    // The template's size is that of the client area; caption and frame come on top of it, so the
    // window rectangle would be too large to compare.
    const RECT size = DialogRect(w, 0, 0, tmpl->cx, tmpl->cy);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    LOGFONTW font{};
    // GetObjectW returns 0 when the dialog has no font set, which ends the test here. The face
    // name read below is the one asked for, not proof of the face Windows picked, which is why the
    // glyphs are looked up as well.
    ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font));
    EXPECT_EQ(std::wstring(font.lfFaceName), platform::Widen(tmpl->fontFace));
    {
      // The Russian texts have their letters in the font, whatever the system's code page.
      HDC dc = ::GetDC(w);
      // The last sibling is the control at the end of the template. Its font is the one tested, as
      // the device context starts out with a default font and not the dialog's.
      HWND last = ::GetWindow(::GetWindow(w, GW_CHILD), GW_HWNDLAST);
      HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(last, WM_GETFONT, 0, 0)));
      const std::wstring caption = platform::Widen(text::kAboutCaption);
      // One glyph index for each UTF-16 unit of the caption.
      std::vector<WORD> glyphs(caption.size());
      ::GetGlyphIndicesW(dc, caption.c_str(), static_cast<int>(caption.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS);
      // With the flag given above, a character the font lacks comes back as 0xFFFF; without it,
      // the index of a substitute glyph would come back and hide the gap.
      EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}), 0) << "Cyrillic letters missing";
      ::SelectObject(dc, old);
      ::ReleaseDC(w, dc);
    }

    // Siblings are walked in z-order, which for the controls of a dialog is the order of their
    // creation. The window and the template entry therefore advance together, and the identifier
    // check below shows when they get out of step.
    HWND child = ::GetWindow(w, GW_CHILD);
    for (const platform::ControlTemplate& c : tmpl->controls) {
      // Controls with the shared static identifier cannot be told apart by number, so a failure
      // names them by their text.
      SCOPED_TRACE(c.id == platform::IDC_STATIC ? c.text : std::to_string(c.id));
      ASSERT_NE(child, nullptr) << "fewer windows than controls";
      EXPECT_EQ(::GetDlgCtrlID(child), c.id);
      EXPECT_EQ(ClassOf(child), ClassFor(c.kind));
      // Place and size each in dialog units, as the dialog manager converts them.
      const RECT at = DialogRect(w, c.x, c.y, 0, 0);
      // Position and size are converted apart because rounding a sum differs from summing rounded
      // values. With a base unit 6 pixels wide, x = 5 and cx = 5 give 7.5, rounded to 8, for each,
      // while the right edge at 10 gives 15, which would make the width 7 instead of 8.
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
      // Both sides are reduced to a yes or no, since the template's style bits belong to the layer
      // and need not have the values of the Win32 ones.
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
            // A label fitted to its line gets this style even if the template does not ask for it:
            // an '&' in a path would otherwise vanish and underline the next character.
            EXPECT_EQ((s & SS_NOPREFIX) != 0, (c.styles & style::NoPrefix) != 0 || fitted);
          }
          break;
        case ControlKind::Edit: {
          EXPECT_EQ(TextOf(child), platform::Widen(c.text));
          EXPECT_EQ((s & ES_READONLY) != 0, (c.styles & style::ReadOnly) != 0);
          EXPECT_EQ((s & ES_AUTOHSCROLL) != 0, (c.styles & style::AutoScroll) != 0);
          // Windows may draw the border of an edit as a plain line or as a sunken edge, held in
          // different style words; either one counts.
          const bool border = (s & WS_BORDER) || (::GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
          EXPECT_EQ(border, !(c.styles & style::NoBorder));
          break;
        }
        case ControlKind::DropDownCombo:
          // The type is a number in the low two bits, not a set of flags: CBS_DROPDOWN is 2 and
          // CBS_DROPDOWNLIST is 3. Testing the bit of 2 alone would accept both, so the masked
          // value is compared.
          EXPECT_EQ(s & 3, CBS_DROPDOWN);
          EXPECT_FALSE(s & CBS_SORT);
          EXPECT_FALSE(s & CBS_AUTOHSCROLL);
          break;
        case ControlKind::DropListCombo:
          EXPECT_EQ(s & 3, CBS_DROPDOWNLIST);
          EXPECT_FALSE(s & CBS_SORT);
          // Without this style the list would shrink to a whole number of items.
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

TEST_F(ProgramDialogTest, AtStartOnlyTheSourceCanBeUsedAndTheActionButtonIsTheDefault) {
  for (int id : {IDC_SOURCE, IDC_BROWSE_SOURCE}) EXPECT_TRUE(::IsWindowEnabled(Item(id))) << id;
  for (int id : {IDC_BROWSE_FOLDER, IDC_FOLDER, IDC_UNIT, IDC_START}) EXPECT_FALSE(::IsWindowEnabled(Item(id))) << id;
  EXPECT_TRUE(StyleOf(Item(IDC_SIZE)) & ES_READONLY);
  EXPECT_EQ(TextOf(Item(IDC_START)), L"Разрезать");
  EXPECT_EQ(TextOf(Item(IDC_STATUS)), L"");
  // The reply packs two values: the identifier of the default button in the low word and, if there
  // is one, the mark DC_HASDEFID in the high word. The button is the default here although it is
  // still disabled.
  const LRESULT def = ::SendMessageW(W(), DM_GETDEFID, 0, 0);
  EXPECT_EQ(HIWORD(def), DC_HASDEFID);
  EXPECT_EQ(LOWORD(def), IDC_START);
}

TEST_F(ProgramDialogTest, MaskSwitchesReachTheRealControls) {
  // The layer's switches are what the masks use: enabled state and read-only edits.
  for (int id : {IDC_BROWSE_FOLDER, IDC_FOLDER, IDC_UNIT, IDC_START}) {
    // Set through the layer, then checked twice: at the window itself and through the layer's own
    // query, so that the two cannot drift apart.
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
  // The query for an unknown identifier answers false, even right after a call to enable it.
  EXPECT_FALSE(dlg->IsItemEnabled(4242));
}

// A character outside the basic plane crosses the seam as one surrogate pair each way, and
// a text shortened for the status line never splits one.
TEST_F(ProgramDialogTest, CharactersOutsideTheBasicPlaneStayWholeAtTheSeam) {
  dlg->SetItemText(IDC_SOURCE, "C:\\\xF0\x9F\x8E\xAC.bin");
  // U+1F3AC less 0x10000 is 0xF3AC. Its upper ten bits, 0x3C, give the high half 0xD83C, and its
  // lower ten bits, 0x3AC, give the low half 0xDFAC.
  EXPECT_EQ(TextOf(Item(IDC_SOURCE)), L"C:\\\xD83C\xDFAC.bin");
  ::SendMessageW(Item(IDC_SOURCE), EM_SETSEL, 3, 3);
  test::Type(Item(IDC_SOURCE), L"\xD83D\xDE00");  // typed: the two halves, one after the other
  // The caret stood after the three units of the drive and backslash, so the typed character lands
  // before the one already there. Read back, its two halves form a single four-byte UTF-8
  // sequence.
  EXPECT_EQ(dlg->GetItemText(IDC_SOURCE), "C:\\\xF0\x9F\x98\x80\xF0\x9F\x8E\xAC.bin");

  std::string name;
  // Forty characters make 80 UTF-16 units, so there are many places where a careless cut would
  // fall inside a pair.
  for (int i = 0; i < 40; ++i) name += "\xF0\x9F\x8E\xAC";
  const std::string text = "Operation failed: " + name + ".bin.@2 is missing";
  dlg->SetItemText(IDC_STATUS, text);
  const std::wstring shown = TextOf(Item(IDC_STATUS));
  // Proves that the text really was shortened; on an uncut text the scan below would show nothing.
  EXPECT_NE(shown, platform::Widen(text));
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool high = shown[i] >= 0xD800 && shown[i] < 0xDC00, low = shown[i] >= 0xDC00 && shown[i] < 0xE000;
    ASSERT_FALSE(low) << "a low half alone at " << i;
    if (high) {
      ASSERT_TRUE(i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] < 0xE000) << i;
      // Steps over the low half just checked, so a low half met at the head of the loop has no
      // partner before it.
      ++i;
    }
  }
  // The cut is made inside the long name: the end of the message stays visible, and the full text
  // remains available as the tooltip.
  EXPECT_NE(shown.find(L".bin.@2 is missing"), std::wstring::npos);
  EXPECT_EQ(dlg->ItemToolTip(IDC_STATUS), text);
}

// The About box as the main dialog opens it from its window menu: a modal dialog of its
// own, which Escape closes.
class AboutProbe : public platform::Dialog {
 public:
  AboutProbe() : Dialog(AboutTemplate()) {}
  // The fields are filled while the box is open and read by the test after DoModal has returned,
  // when there is no window left to ask.
  HWND owner = nullptr;
  bool okIsDefault = false;
  std::wstring web;
  bool webReadOnly = false;

 protected:
  bool OnInitDialog() override {
    SetItemText(IDC_WEB, text::kWebAddress);
    // Puts the checks off until the modal loop is running, with the dialog built and its default
    // button set.
    SetTimer(1, 10);
    return true;
  }
  void OnTimer(int) override {
    // A window timer repeats until it is killed, so this makes the checks run once.
    KillTimer(1);
    owner = ::GetWindow(Window(), GW_OWNER);
    const LRESULT def = ::SendMessageW(Window(), DM_GETDEFID, 0, 0);
    okIsDefault = HIWORD(def) == DC_HASDEFID && LOWORD(def) == platform::IDOK;
    web = TextOf(Item(IDC_WEB));
    test::Type(Item(IDC_WEB), L"zz");  // refused: read-only
    webReadOnly = TextOf(Item(IDC_WEB)) == web;
    // To the focused control; while another program is in front, to the button.
    HWND focus = ::GetFocus();
    // The key is posted, not sent, because the dialog manager turns Escape into Cancel as the
    // message is taken from the queue. A key sent straight to the control would bypass that step.
    if (!focus || !::IsChild(Window(), focus)) focus = Item(platform::IDOK);
    ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
  }
};

TEST_F(ProgramDialogTest, WindowMenuEndsWithTheAboutItemWhichOpensTheAboutBox) {
  platform::Application app;
  // The probe is constructed without a parent; the main window set here is what the test expects
  // to find as its owner.
  app.m_pMainWnd = dlg.get();
  dlg->GetSystemMenu().AppendSeparator();
  dlg->GetSystemMenu().AppendItem(IDM_ABOUTBOX, platform::LoadString(IDS_ABOUTBOX));
  // FALSE asks for the window's own copy of the menu. TRUE would restore the standard menu and
  // discard the items just appended.
  HMENU menu = ::GetSystemMenu(W(), FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  // Looked up by position, as a separator has no identifier of its own to search for.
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
    // Windows uses the low four bits of a system command for itself, so they are masked off before
    // comparing: 0xF012 counts as 0xF010. Returning false leaves other commands to their default
    // handling.
    if ((id & 0xFFF0u) != IDM_ABOUTBOX) return false;
    // The command below is sent, not posted, so it returns after the About box has closed and the
    // result is set by then.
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
  // The command the handler took and the one it declined are both on record, in the order they
  // came.
  EXPECT_EQ(dlg->sysCommands, (std::vector<unsigned>{IDM_ABOUTBOX, platform::SC_MINIMIZE}));
  ::SendMessageW(W(), WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  Pump(W());
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_EQ(dlg->Result(), platform::IDCANCEL);
}

TEST_F(ProgramDialogTest, CaptionAndProgressTextByProgram) {
  dlg->SetWindowText("Разрезать 42% — Varo");
  EXPECT_EQ(TextOf(W()), L"Разрезать 42% — Varo");
  EXPECT_EQ(dlg->GetWindowText(), "Разрезать 42% — Varo");
  dlg->SetProgressText(IDC_PROGRESS, "1 из 3");
  EXPECT_EQ(dlg->ProgressText(IDC_PROGRESS), "1 из 3");
  dlg->SetProgress(IDC_PROGRESS, 1, 3);
  // Progress is reported in parts of ten thousand: 1 of 3 is 3333.33, read back as 3333.
  EXPECT_EQ(dlg->ProgressPermyriad(IDC_PROGRESS), 3333);
  ::UpdateWindow(Item(IDC_PROGRESS));  // paints with the text over the bar
  dlg->SetProgressText(IDC_PROGRESS, "");
  EXPECT_EQ(dlg->ProgressText(IDC_PROGRESS), "");
}

// The user in the system's message box: what it shows, then a press of No.
struct BoxSeen {
  std::wstring text, yes, no;
  // Stays 0 if neither button has the default style, which equals neither identifier.
  int defaultButton = 0;
  bool ownerDisabled = false;
  HWND owner = nullptr;
} g_box;

// Runs from the message box's own loop, on the same thread, through a timer without a window. Such
// a callback receives no data of the caller's, hence the global record. It finds the box, notes
// its state and then presses No.
void CALLBACK AnswerNo(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM out) CALLBACK -> BOOL {
        // The title must equal the caption the test passes to MessageBox; the visibility check
        // passes over a box still being built.
        if (TextOf(w) != L"Varo — вопрос" || !::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  // The box is not up yet: the timer is left running and tries again at its next tick.
  if (!box) return;
  ::KillTimer(nullptr, timer);
  g_box.yes = TextOf(::GetDlgItem(box, platform::IDYES));
  g_box.no = TextOf(::GetDlgItem(box, platform::IDNO));
  for (int id : {platform::IDYES, platform::IDNO})
    if ((StyleOf(::GetDlgItem(box, id)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) g_box.defaultButton = id;
  // Has to be read while the box is open, since the owner is enabled again once it closes. The
  // press below is posted, so this callback returns before the box goes.
  g_box.ownerDisabled = g_box.owner && !::IsWindowEnabled(g_box.owner);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(platform::IDNO, platform::BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, platform::IDNO)));
}

TEST_F(ProgramDialogTest, AQuestionInTheSystemsBoxWithRussianButtonsAndNoAsDefault) {
  g_box = {};
  // Set before the box opens, because the callback compares against it.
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
  // The answer holds a reference to the local list and applies to the whole program, so it has to
  // be removed before the test ends.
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
  // Removed for the same reason as above, and also so that the last check reaches the system's own
  // opener.
  platform::SetDocumentOpener(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"help.chm"});
  // The system's own opener: no such file, no window of its own.
  EXPECT_FALSE(platform::OpenDocument("Z:\\нет такого\\help.chm"));
}

TEST_F(ProgramDialogTest, IconOfTheWindowAndWhileDragged) {
  const platform::Icon icon = platform::LoadIcon(IDR_MAINFRAME);
  ASSERT_FALSE(icon.IsNull());
  dlg->SetIcon(icon);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_GETICON, ICON_BIG, 0)), platform::Native::Large(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_GETICON, ICON_SMALL, 0)), platform::Native::Small(icon));
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(W(), WM_QUERYDRAGICON, 0, 0)), platform::Native::Large(icon));
  ICONINFO info{};
  // GetIconInfo hands out copies of the two bitmaps, which belong to the caller and are deleted at
  // the end.
  ASSERT_TRUE(::GetIconInfo(platform::Native::Large(icon), &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
}

// A long job's end while the user looks elsewhere: a balloon from the notification area
// beside the flashing button, on an icon that goes with the balloon or the program.
TEST_F(ProgramDialogTest, ANoticeShowsABalloonWhoseIconGoesWithTheProgram) {
  // This is the class of the taskbar window, which holds the notification area.
  if (!::FindWindowW(L"Shell_TrayWnd", nullptr)) {
    // Nothing to show it in: the button's flashing stands alone, and no window is left.
    platform::NotifyUser(*dlg, {"Join complete: film.mkv", "", false});
    EXPECT_EQ(::FindWindowW(L"VaroNotice", nullptr), nullptr);
    platform::FinishNotices(0);
    GTEST_SKIP() << "no notification area here (Wine's null driver has none): tray.sh runs this on a desktop";
  }
  dlg->SetIcon(platform::LoadIcon(IDR_MAINFRAME));
  auto balloonWindow = [] { return ::FindWindowW(L"VaroNotice", nullptr); };
  // Asks whether the icon is there without altering it: a change request with no flags set
  // modifies nothing, and it succeeds only for an icon already registered under this window and
  // number.
  auto inTray = [](HWND window) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = 1;
    return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
  };
  platform::NotifyUser(*dlg, {"Join complete: film.mkv", "Verified 3 fragments against film.mkv.@sha256", false});
  const HWND first = balloonWindow();
  ASSERT_NE(first, nullptr) << "no balloon";
  EXPECT_TRUE(inTray(first));
  // A second notice takes the place of the first.
  platform::NotifyUser(*dlg, {"Spill failed: film.mkv", "", true});
  const HWND second = balloonWindow();
  ASSERT_NE(second, nullptr);
  // The layer may reuse the first window or replace it. The check fails only if two different
  // windows exist at once.
  EXPECT_FALSE(::IsWindow(first) && first != second);
  EXPECT_TRUE(inTray(second));
  // A batch run's window closes at its end: the balloon stays to be read, until the
  // program ends.
  dlg->Destroy();
  Pump();
  EXPECT_TRUE(inTray(second)) << "the balloon went with the window";
  platform::FinishNotices(200);
  EXPECT_FALSE(::IsWindow(second));
  EXPECT_FALSE(inTray(second)) << "the icon stayed in the tray";
  // Leaves TearDown nothing to destroy, as the window was already destroyed above.
  dlg.reset();
}

}  // namespace
}  // namespace varo
