// The dialog tests' hands on Win32 under Wine: messages to the controls as the keyboard and
// the mouse give them, the window layer's own test moves and event loop
// (tests/window/events.h), the question as the system's message box.
#include "tests/ui/driver.h"

#include <algorithm>
#include <cstring>

#include "platform/sys.h"
#include "tests/platform/win32/win32_test_util.h"
#include "tests/window/events.h"
#include "window/win32/script_text.h"
#include "tests/window/win32/win32_window_test_util.h"
#include "ui/resource.h"
#include "ui/texts.h"
#include "window/message_box.h"
#include "window/win32/native.h"

#include <oleacc.h>

namespace varo::test::driver {
namespace {

// The field of an edit control, or of the folder list (its child edit).
HWND Field(CSplitterDlg& dlg, int id) {
  HWND item = dlg.Item(id);
  HWND child = ::GetWindow(item, GW_CHILD);
  return ClassOf(item) == L"ComboBox" && child ? child : item;
}

// The user reaches only a control that is enabled, in an enabled window.
bool Reachable(HWND control) {
  for (HWND w = control; w; w = ::GetParent(w))
    if (!::IsWindowEnabled(w)) return false;
  return true;
}

RECT ClientRectOf(CSplitterDlg& dlg, HWND control) {
  RECT at{};
  ::GetWindowRect(control, &at);
  ::MapWindowPoints(nullptr, dlg.Window(), reinterpret_cast<POINT*>(&at), 2);
  return at;
}

}  // namespace

bool Show(CSplitterDlg& dlg) {
  HWND window = dlg.Window();
  // A batch run may be over before the window shows: then it is hidden for good.
  return test::Show(dlg) &&
         RunEventsUntil([&dlg, window] { return ::IsWindowVisible(window) != FALSE || dlg.IsEnded(); }, 10000);
}

bool WaitFor(CSplitterDlg&, const std::function<bool()>& done, int milliseconds) {
  return RunEventsUntil(done, milliseconds);
}

void Idle(CSplitterDlg&, int milliseconds) {
  RunEventsUntil([] { return false; }, milliseconds);
}

void Type(CSplitterDlg& dlg, int id, const std::string& text) {
  HWND field = Field(dlg, id);
  if (!Reachable(field)) return;
  ::SetFocus(field);
  test::Type(field, platform::Widen(text));
  RunEvents();
}

void Retype(CSplitterDlg& dlg, int id, const std::string& text) {
  HWND field = Field(dlg, id);
  if (!Reachable(field)) return;
  ::SetFocus(field);
  ::SendMessageW(field, EM_SETSEL, 0, -1);
  ::SendMessageW(field, WM_CHAR, VK_BACK, 1);
  test::Type(field, platform::Widen(text));
  RunEvents();
}

// The fields do not scroll sideways: typing stops at their width, a text set whole does not.
// The edit control notifies a text set whole as it does typing; the list's field does not,
// so the list's notification of the user's change goes with it.
void Fill(CSplitterDlg& dlg, int id, const std::string& text) {
  HWND field = Field(dlg, id);
  if (!Reachable(field) || (StyleOf(field) & ES_READONLY)) return;
  ::SetFocus(field);
  ::SetWindowTextW(field, platform::Widen(text).c_str());
  if (field != dlg.Item(id))
    ::SendMessageW(dlg.Window(), WM_COMMAND, MAKEWPARAM(id, platform::CBN_EDITCHANGE), reinterpret_cast<LPARAM>(dlg.Item(id)));
  RunEvents();
}

void Press(CSplitterDlg& dlg, int id, Key key) {
  HWND field = Field(dlg, id);
  if (!Reachable(field)) return;
  ::SetFocus(field);
  switch (key) {
    case Key::Escape: PressKey(dlg.Window(), VK_ESCAPE); break;
    case Key::Backspace: ::SendMessageW(field, WM_CHAR, VK_BACK, 1); break;
    case Key::Up: ::SendMessageW(field, WM_KEYDOWN, VK_UP, 1); break;
    case Key::Down: ::SendMessageW(field, WM_KEYDOWN, VK_DOWN, 1); break;
  }
  RunEvents();
}

void Focus(CSplitterDlg& dlg, int id) {
  ::SetFocus(Field(dlg, id));
  RunEvents();
}

void Click(CSplitterDlg& dlg, int id) {
  PressButton(dlg, id);
  RunEvents();
}

void PressButton(CSplitterDlg& dlg, int id) {
  if (Reachable(dlg.Item(id))) ::SendMessageW(dlg.Item(id), BM_CLICK, 0, 0);
}

void PickUnit(CSplitterDlg& dlg, int index) {
  HWND unit = dlg.Item(IDC_UNIT);
  ::SetFocus(unit);
  ::SendMessageW(unit, WM_KEYDOWN, VK_HOME, 1);
  for (int i = 0; i < index; ++i) ::SendMessageW(unit, WM_KEYDOWN, VK_DOWN, 1);
  RunEvents();
}

void PickNextFolder(CSplitterDlg& dlg) { Press(dlg, IDC_FOLDER, Key::Down); }

void Drop(CSplitterDlg& dlg, const std::string& path) {
  DropFiles(dlg, {path});
  RunEvents();
}

void CloseBox(CSplitterDlg& dlg) { test::CloseBox(dlg); }

namespace {
// The close question's watch: timer procedures take no captures.
struct QuestionWatch {
  HWND owner = nullptr;
  const std::function<void()>* meanwhile = nullptr;
  Question seen;
} g_watch;

// The names MSAA gives the texts and buttons of a window, as a screen reader reads them.
std::vector<std::string> ReadAloud(HWND window) {
  std::vector<std::string> read;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    IAccessible* accessible = nullptr;
    if (!::IsWindowVisible(c) || ::AccessibleObjectFromWindow(c, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                              reinterpret_cast<void**>(&accessible)) != S_OK ||
        !accessible)
      continue;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    BSTR name = nullptr;
    if (accessible->get_accRole(self, &role) == S_OK && role.vt == VT_I4 &&
        (role.lVal == ROLE_SYSTEM_STATICTEXT || role.lVal == ROLE_SYSTEM_PUSHBUTTON) &&
        accessible->get_accName(self, &name) == S_OK && name && *name)
      read.push_back(platform::Narrow(name));
    ::SysFreeString(name);
    accessible->Release();
  }
  ::CoUninitialize();
  return read;
}

HWND OpenQuestion() {
  HWND box = ::FindWindowW(L"#32770", platform::Widen(text::kCaption).c_str());
  return box && ::GetWindow(box, GW_OWNER) == g_watch.owner ? box : nullptr;
}

// Does `act` with the question watched: read once it is up, then `meanwhile`; closed
// as answered No after the deadline.
Question WithTheRealQuestion(CSplitterDlg& dlg, const std::function<void()>& meanwhile, int deadlineMs,
                             const std::function<void()>& act) {
  platform::SetMessageBoxAnswer(nullptr);
  g_watch = {dlg.Window(), &meanwhile, {}};
  const UINT_PTR watch = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
    if (!OpenQuestion()) return;
    ::KillTimer(nullptr, id);
    g_watch.seen.asked = true;
    g_watch.seen.read = ReadAloud(OpenQuestion());
    (*g_watch.meanwhile)();
  });
  // Whatever went wrong, the test must not hang in the question's loop.
  const UINT_PTR rescue = ::SetTimer(nullptr, 0, static_cast<UINT>(deadlineMs), [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
    ::KillTimer(nullptr, id);
    HWND box = OpenQuestion();
    if (!box) return;
    g_watch.seen.rescued = true;
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(platform::IDNO, platform::BN_CLICKED), 0);
  });
  act();
  ::KillTimer(nullptr, watch);
  ::KillTimer(nullptr, rescue);
  RunEvents();
  return g_watch.seen;
}

}  // namespace

Question CloseWithTheRealQuestion(CSplitterDlg& dlg, const std::function<void()>& meanwhile, int deadlineMs) {
  return WithTheRealQuestion(dlg, meanwhile, deadlineMs, [&] { ::SendMessageW(dlg.Window(), WM_CLOSE, 0, 0); });
}

Question PressWithTheRealQuestion(CSplitterDlg& dlg, int id, bool other, int deadlineMs) {
  static bool s_other;
  s_other = other;
  // The keys go where the focus is, as the user's do; the box's own loop takes them.
  const std::function<void()> answer = [] {
    HWND box = OpenQuestion();
    HWND focus = ::GetFocus();
    if (!focus || (focus != box && !::IsChild(box, focus))) focus = box;
    if (s_other) ::PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
    ::PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
  };
  return WithTheRealQuestion(dlg, answer, deadlineMs, [&] { PressButton(dlg, id); });
}

std::string Caption(CSplitterDlg& dlg) { return platform::Narrow(TextOf(dlg.Window())); }

std::string Shown(CSplitterDlg& dlg, int id) { return platform::Narrow(TextOf(dlg.Item(id))); }

// The layer reads it back from the tooltip control.
std::string ToolTip(CSplitterDlg& dlg, int id) { return dlg.ItemToolTip(id); }

// A read-only field is drawn with the brush the dialog gives static controls.
bool LooksLocked(CSplitterDlg& dlg, int id) {
  HWND field = Field(dlg, id);
  const UINT message = (StyleOf(field) & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  HDC dc = ::GetDC(field);
  auto brush = reinterpret_cast<HBRUSH>(
      ::SendMessageW(dlg.Window(), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(field)));
  ::ReleaseDC(field, dc);
  LOGBRUSH seen{};
  if (!brush || !::GetObjectW(brush, sizeof seen, &seen)) return message == WM_CTLCOLORSTATIC;
  return seen.lbColor == ::GetSysColor(COLOR_BTNFACE);
}

// Read through MSAA, as a screen reader reads it.
Accessible AccessibleOf(CSplitterDlg& dlg, int id, bool field) {
  Accessible seen;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccessible* accessible = nullptr;
  if (::AccessibleObjectFromWindow(field ? Field(dlg, id) : dlg.Item(id), static_cast<DWORD>(OBJID_CLIENT),
                                   IID_IAccessible, reinterpret_cast<void**>(&accessible)) == S_OK &&
      accessible) {
    seen.found = true;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr, value = nullptr;
    if (accessible->get_accName(self, &name) == S_OK && name) seen.name = platform::Narrow(name);
    if (accessible->get_accValue(self, &value) == S_OK && value) seen.value = platform::Narrow(value);
    BSTR description = nullptr;
    if (accessible->get_accDescription(self, &description) == S_OK && description)
      seen.description = platform::Narrow(description);
    ::SysFreeString(description);
    VARIANT role{};
    if (accessible->get_accRole(self, &role) == S_OK && role.vt == VT_I4)
      seen.comboBox = role.lVal == ROLE_SYSTEM_COMBOBOX;
    ::SysFreeString(name);
    ::SysFreeString(value);
    // The entries: the simple children of the child that is a list.
    long count = 0;
    if (accessible->get_accChildCount(&count) != S_OK) count = 0;
    for (long i = 1; i <= count; ++i) {
      VARIANT at{};
      at.vt = VT_I4;
      at.lVal = i;
      IDispatch* dispatch = nullptr;
      IAccessible* list = nullptr;
      if (accessible->get_accChild(at, &dispatch) != S_OK || !dispatch) continue;
      dispatch->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&list));
      dispatch->Release();
      if (!list) continue;
      VARIANT listRole{};
      long entries = 0;
      if (list->get_accRole(self, &listRole) == S_OK && listRole.vt == VT_I4 && listRole.lVal == ROLE_SYSTEM_LIST &&
          list->get_accChildCount(&entries) == S_OK) {
        for (long n = 1; n <= entries; ++n) {
          VARIANT entry{};
          entry.vt = VT_I4;
          entry.lVal = n;
          BSTR text = nullptr;
          VARIANT state{};
          seen.entries.push_back(list->get_accName(entry, &text) == S_OK && text ? platform::Narrow(text) : "");
          ::SysFreeString(text);
          if (list->get_accState(entry, &state) == S_OK && state.vt == VT_I4 && (state.lVal & STATE_SYSTEM_SELECTED))
            seen.selected.push_back(seen.entries.back());
        }
      }
      list->Release();
    }
    accessible->Release();
  }
  ::CoUninitialize();
  return seen;
}

Rect ItemRect(CSplitterDlg& dlg, int id) {
  const RECT at = ClientRectOf(dlg, dlg.Item(id));
  return {at.left, at.top, at.right, at.bottom};
}

// The status line draws its lines itself through the script engine, which takes a glyph
// the control's font lacks (the ellipsis) from another font: measured the same way.
Rect TextNeed(CSplitterDlg& dlg, int id) {
  HWND control = dlg.Item(id);
  const RECT at = ClientRectOf(dlg, control);
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  Rect need;
  for (const std::wstring& line : platform::WrapLines(dc, TextOf(control), at.right - at.left)) {
    need.right = std::max(need.right, platform::ScriptWidth(dc, line));
    need.bottom += metrics.tmHeight;
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return need;
}

int FieldRoom(CSplitterDlg& dlg, int id) {
  RECT formatting{};
  ::SendMessageW(dlg.Item(id), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&formatting));
  return formatting.right - formatting.left;
}

}  // namespace varo::test::driver
